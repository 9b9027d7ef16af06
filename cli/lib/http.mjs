// Small helpers for answering and reading HTTP messages.

const JSON_BODY_LIMIT = 1024 * 1024;

// A refusal a route raises with the status it is answered with; the server turns it into the
// refusal body. The domain's own refusals get theirs from routes/statuses.mjs.
export class HttpRefusal extends Error {
    constructor(status, code, detail) {
        super(`${code}: ${detail}`);
        this.status = status;
        this.code = code;
        this.detail = detail;
    }
}

export function sendJson(res, status, value) {
    const body = Buffer.from(JSON.stringify(value));
    res.statusCode = status;
    res.setHeader('Content-Type', 'application/json; charset=utf-8');
    res.setHeader('Content-Length', body.length);
    res.end(body);
}

export function sendRefusal(res, status, refusal, detail) {
    sendJson(res, status, { ok: false, refusal, detail });
}

export async function readBody(req, limit) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
        size += chunk.length;
        if (size > limit) {
            throw new HttpRefusal(413, 'body_too_large', `the request body is over ${limit} bytes`);
        }
        chunks.push(chunk);
    }
    return Buffer.concat(chunks);
}

export async function readJson(req) {
    const raw = await readBody(req, JSON_BODY_LIMIT);
    try {
        return JSON.parse(raw.toString('utf8'));
    } catch {
        throw new HttpRefusal(400, 'body_not_json', 'the request body is not valid JSON');
    }
}

export function requireObject(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw new HttpRefusal(400, 'body_not_object', 'the request body must be a JSON object');
    }
    return value;
}
