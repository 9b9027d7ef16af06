// "/api/app/remote/…": forwarded to the linked remote service's desktop API with the linked key.
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { HttpRefusal, readBody } from '../http.mjs';
import { callRemote } from '../remote.mjs';

const FORWARD_BODY_LIMIT = 16 * 1024 * 1024;
const FORWARDED_REQUEST_HEADERS = ['content-type', 'accept'];
const FORWARDED_ANSWER_HEADERS = ['content-type', 'location', 'retry-after'];

// A "." or ".." segment (also percent-encoded) would move the call out of the desktop API
// once the URL is resolved, and an encoded "/" or "\\" inside a segment is read as a separator
// by some servers and proxies, so such paths are refused rather than rewritten.
function checkRest(rest) {
    for (const segment of rest.split('/')) {
        let decoded;
        try {
            decoded = decodeURIComponent(segment);
        } catch {
            throw new HttpRefusal(400, 'remote_path_malformed', 'the path holds a broken percent escape');
        }
        if (decoded === '.' || decoded === '..' || decoded.includes('\\') || decoded.includes('/')) {
            throw new HttpRefusal(400, 'remote_path_refused', 'the path must stay inside the desktop API');
        }
    }
}

export async function forwardRemote(ctx, req, res, { query, params }) {
    const rest = params.rest;
    checkRest(rest);
    const headers = {};
    for (const name of FORWARDED_REQUEST_HEADERS) {
        if (req.headers[name] !== undefined) headers[name] = req.headers[name];
    }
    const hasBody = req.method !== 'GET' && req.method !== 'HEAD';
    const body = hasBody ? await readBody(req, FORWARD_BODY_LIMIT) : undefined;
    const answer = await callRemote(ctx.home, query ? `${rest}?${query}` : rest, { method: req.method, headers, body });
    res.statusCode = answer.status;
    for (const name of FORWARDED_ANSWER_HEADERS) {
        const value = answer.headers.get(name);
        if (value !== null) res.setHeader(name, value);
    }
    if (answer.body === null) return res.end();
    await pipeline(Readable.fromWeb(answer.body), res);
}

export const ROUTES = [{ method: '*', pattern: '/api/app/remote/*', handler: forwardRemote }];
