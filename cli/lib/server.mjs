// The console's HTTP front door: who may talk to it, and which route answers.
import { createServer } from 'node:http';
import { SECRET_HEADER } from './auth.mjs';
import { HttpRefusal, sendRefusal } from './http.mjs';
import { Refusal } from './refusal.mjs';
import { findRoute } from './routes.mjs';
import { statusOf } from './routes/statuses.mjs';

// The only web origin that may read the console's answers: the shell's own pages.
const APP_ORIGIN = 'corvantine-app://localhost';
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE';
const ALLOWED_HEADERS = `content-type, ${SECRET_HEADER}`;

// A page on a rebinding domain reaches 127.0.0.1 with its own name in Host; only the
// loopback names on our own port are ours.
function hostAllowed(host, port) {
    if (typeof host !== 'string') return false;
    const h = host.toLowerCase();
    return h === `127.0.0.1:${port}` || h === `localhost:${port}`;
}

// `access` says how the request got past the secret check: "authorised", "open" (a route
// that needs no secret) or "refused". The path only: queries may carry what must not be kept.
function logRequest(ctx, req, path, res, started, access) {
    ctx.log(`${req.method} ${path} ${res.statusCode} ${Date.now() - started}ms ${access}`);
}

async function handle(ctx, req, res) {
    const started = Date.now();
    const rawPath = (req.url ?? '').split('?')[0];
    const query = (req.url ?? '').slice(rawPath.length + 1);
    let access = 'refused';
    res.on('close', () => logRequest(ctx, req, rawPath, res, started, access));
    res.setHeader('Cache-Control', 'no-store');
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.setHeader('Vary', 'Origin');

    if (!hostAllowed(req.headers.host, ctx.port)) {
        return sendRefusal(res, 403, 'host_not_allowed', 'the console answers only 127.0.0.1 and localhost on its own port');
    }
    const origin = req.headers.origin;
    if (origin !== undefined) {
        if (origin !== APP_ORIGIN) {
            return sendRefusal(res, 403, 'origin_not_allowed', 'only the app itself may call the console from a web page');
        }
        res.setHeader('Access-Control-Allow-Origin', APP_ORIGIN);
    }
    if (req.method === 'OPTIONS') {
        access = 'open';
        res.writeHead(204, {
            'Access-Control-Allow-Methods': ALLOWED_METHODS,
            'Access-Control-Allow-Headers': ALLOWED_HEADERS,
            'Access-Control-Max-Age': '600',
        });
        return res.end();
    }
    if (!rawPath.startsWith('/')) {
        return sendRefusal(res, 400, 'path_malformed', 'the request target must be an absolute path');
    }

    const route = findRoute(req.method, rawPath);
    if (!route.open) {
        const offered = req.headers[SECRET_HEADER];
        if (offered === undefined) {
            return sendRefusal(res, 401, 'local_secret_missing', `the ${SECRET_HEADER} header is required`);
        }
        if (!ctx.secretMatches(offered)) {
            return sendRefusal(res, 401, 'local_secret_invalid', `the ${SECRET_HEADER} header does not match`);
        }
        access = 'authorised';
    } else {
        access = 'open';
    }
    await route.handler(ctx, req, res, { path: rawPath, query, params: route.params });
}

export function createConsoleServer(ctx) {
    return createServer((req, res) => {
        handle(ctx, req, res).catch((err) => {
            if (res.headersSent) {
                res.destroy();
                return;
            }
            if (err instanceof HttpRefusal) return sendRefusal(res, err.status, err.code, err.detail);
            if (err instanceof Refusal) return sendRefusal(res, statusOf(err), err.code, err.detail);
            ctx.log(`internal_error: ${err.message}`);
            sendRefusal(res, 500, 'internal_error', 'the console failed to answer this request');
        });
    });
}
