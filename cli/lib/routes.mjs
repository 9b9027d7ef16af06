// The console's route table. `open` routes answer without the secret; every other one needs it.
import { Refusal } from './http.mjs';
import * as app from './routes/app.mjs';
import * as agent from './routes/agent.mjs';
import * as database from './routes/database.mjs';
import * as settings from './routes/settings.mjs';
import * as keeping from './routes/keeping.mjs';
import { forwardRemote } from './routes/remote.mjs';

const ANY = '*';

// A pattern segment ":name" takes one path segment; a final "*" takes the rest, even nothing.
const ROUTES = [
    { method: 'GET', pattern: '/api/app/connection', handler: app.getConnection, open: true },
    { method: 'PUT', pattern: '/api/app/connection', handler: app.putConnection },
    { method: 'GET', pattern: '/api/app/connection/pending', handler: app.getPendingConnection },
    { method: 'POST', pattern: '/api/app/connection/pending', handler: app.answerPendingConnection },
    { method: 'GET', pattern: '/api/app/health', handler: app.health },
    { method: 'GET', pattern: '/api/app/update-check', handler: app.updateCheck },
    { method: ANY, pattern: '/api/app/remote/*', handler: forwardRemote },
    ...database.ROUTES,
    ...settings.ROUTES,
    ...keeping.ROUTES,
    { method: 'GET', pattern: '/api/drovik/agent/stream', handler: agent.stream, open: true },
    { method: 'GET', pattern: '/api/drovik/agent/streams', handler: agent.streams },
    { method: 'POST', pattern: '/api/drovik/agent/runs', handler: agent.startRun },
    { method: 'GET', pattern: '/api/drovik/agent/runs/:run', handler: agent.getRun },
    { method: 'GET', pattern: '/api/drovik/agent/runs/:run/held', handler: agent.getHeld },
    { method: 'POST', pattern: '/api/drovik/agent/runs/:run/decision', handler: agent.decide },
    { method: 'POST', pattern: '/api/drovik/agent/runs/:run/stop', handler: agent.stopRun },
    { method: 'GET', pattern: '/api/drovik/decisions', handler: agent.listDecisions },
].map((route) => ({ ...route, segments: route.pattern.split('/') }));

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

const refuse = (status, refusal, detail) => async () => {
    throw new Refusal(status, refusal, detail);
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
