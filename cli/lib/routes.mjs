// The console's route table, gathered from the route modules. `open` routes answer without the
// secret; every other one needs it. A method of "*" takes any.
import { HttpRefusal } from './http.mjs';
import * as agent from './routes/agent.mjs';
import * as app from './routes/app.mjs';
import * as database from './routes/database.mjs';
import * as keeping from './routes/keeping.mjs';
import * as remote from './routes/remote.mjs';
import * as settings from './routes/settings.mjs';

const ANY = '*';

// A pattern segment ":name" takes one path segment; a final "*" takes the rest, even nothing.
const ROUTES = [...app.ROUTES, ...remote.ROUTES, ...database.ROUTES, ...settings.ROUTES, ...keeping.ROUTES, ...agent.ROUTES]
    .map((route) => ({ ...route, segments: route.pattern.split('/') }));

function matchPath(segments, path) {
    const parts = path.split('/');
    const params = {};
    for (let i = 0; i < segments.length; i++) {
        const want = segments[i];
        if (want === '*' && i === segments.length - 1) {
            params.rest = parts.slice(i).join('/');
            return params;
        }
        if (i >= parts.length) return null;
        if (want.startsWith(':')) {
            if (parts[i] === '') return null;
            try {
                params[want.slice(1)] = decodeURIComponent(parts[i]);
            } catch {
                return null;
            }
        } else if (want !== parts[i]) {
            return null;
        }
    }
    return parts.length === segments.length ? params : null;
}

const refuse = (status, code, detail) => async () => {
    throw new HttpRefusal(status, code, detail);
};

export function findRoute(method, path) {
    // "/api/app/remote" alone is the remote root, as "/api/app/remote/" is.
    const target = path === '/api/app/remote' ? '/api/app/remote/' : path;
    let pathKnown = false;
    for (const route of ROUTES) {
        const params = matchPath(route.segments, target);
        if (!params) continue;
        pathKnown = true;
        if (route.method === ANY || route.method === method) return { ...route, params };
    }
    return pathKnown
        ? { handler: refuse(405, 'method_not_allowed', `${method} is not served on this path`) }
        : { handler: refuse(404, 'route_not_found', 'the console has no such endpoint') };
}
