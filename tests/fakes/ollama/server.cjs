// The fake model server's HTTP API: what the app and its console call, with Ollama's answers,
// its refusals and its cross-origin rule. The "ollama" command serves it with options from its
// environment; tests that script it start it in their own process (`startFakeOllama`).
const { createServer } = require('node:http');
const { manifestDigest, registryWith, streamPull, takeFault } = require('./pull.cjs');
const { ModelStore, parseName } = require('./store.cjs');

const VERSION = '0.0.0-fake';
const BODY_LIMIT = 1024 * 1024;
// Ollama lets these origins in by default; OLLAMA_ORIGINS adds more.
const DEFAULT_ORIGINS = [
    'http://localhost', 'https://localhost', 'http://localhost:*', 'https://localhost:*',
    'http://127.0.0.1', 'https://127.0.0.1', 'http://127.0.0.1:*', 'https://127.0.0.1:*',
    'http://0.0.0.0', 'https://0.0.0.0', 'http://0.0.0.0:*', 'https://0.0.0.0:*',
    'app://*', 'file://*', 'tauri://*', 'vscode-webview://*',
];

function originAllowed(origin, extra) {
    return [...DEFAULT_ORIGINS, ...extra].some((p) => {
        const re = new RegExp(`^${p.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\/]/g, '\\$&')).join('.*')}$`);
        return re.test(origin);
    });
}

function readBody(req) {
    return new Promise((resolve, reject) => {
        let size = 0;
        const parts = [];
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > BODY_LIMIT) {
                reject(Object.assign(new Error('request body too large'), { status: 413 }));
                req.destroy();
            } else {
                parts.push(chunk);
            }
        });
        req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
        req.on('error', reject);
    });
}

async function readJsonBody(req) {
    const text = await readBody(req);
    try {
        const value = JSON.parse(text);
        if (value && typeof value === 'object' && !Array.isArray(value)) return value;
    } catch {
        // Answered below as Ollama does.
    }
    throw Object.assign(new Error('invalid request body'), { status: 400 });
}

// The model a request names, under either of the two member names Ollama accepts.
function modelOf(body) {
    const parsed = parseName(body.model ?? body.name);
    if (!parsed) throw Object.assign(new Error('invalid model name'), { status: 400 });
    return parsed;
}

function tagsAnswer(store, replies) {
    const models = [...store.all()].map(([name, info]) => ({
        name,
        model: name,
        modified_at: info.modified_at,
        size: info.size,
        digest: info.digest,
        details: { format: 'gguf' },
    }));
    // Scripted chats answer as this model, listed first so the console picks it.
    if (replies.length > 0) models.unshift({ name: 'fake:latest', model: 'fake:latest', size: 1, digest: 'sha256:fake' });
    return { models };
}

async function chat(body, send, store, replies, counter) {
    const parsed = modelOf(body);
    if (!Array.isArray(body.messages)) throw Object.assign(new Error('messages must be a list'), { status: 400 });
    if (counter.chats < replies.length) {
        const content = replies[counter.chats++];
        return send(200, { model: 'fake:latest', message: { role: 'assistant', content }, done: true });
    }
    if (replies.length > 0 || !store.has(parsed)) {
        return send(404, { error: `model "${body.model}" not found, try pulling it first` });
    }
    const content = body.format === 'json' ? '{"answer":"fake"}' : `A reply from ${parsed.name}.`;
    send(200, { model: parsed.name, message: { role: 'assistant', content }, done: true });
}

// Options, all optional:
// - `state`: the folder models are kept in (in memory without one); `installed`: names of the
//   registry already pulled when it starts;
// - `replies`: chat reply texts, used in turn (a scripted model, see `chat`);
// - `registry`: more names and download sizes, or null to take a name out of the registry;
// - `faults`: the faults pulls meet (see pull.cjs), a list used up in order or a function giving
//   the next one for a model name; `pace`: { rate, tickMs, lineBytes } of a pull;
// - `origins`: more allowed origins, as OLLAMA_ORIGINS gives them;
// - `onRequest`: told of each request as it arrives ({ at, method, path, origin }); the entry
//   gains the `body` once a JSON body has been read.
function createFakeOllama({ state, installed = [], replies = [], registry = {}, faults = [], pace = {}, origins = [], onRequest = () => {} } = {}) {
    const store = new ModelStore(state);
    const sizes = registryWith(registry);
    for (const name of installed) {
        const parsed = parseName(name);
        if (!parsed || sizes[parsed.name] === undefined) throw new Error(`fake ollama: ${name} is not in the registry`);
        if (!store.has(parsed)) store.add(parsed, sizes[parsed.name], manifestDigest(parsed.name, sizes[parsed.name]));
    }
    const nextFault = typeof faults === 'function' ? faults : (name) => takeFault(faults, name);
    const partials = new Map();
    const counter = { chats: 0 };
    return createServer((req, res) => {
        const path = (req.url ?? '/').split('?')[0];
        const origin = req.headers.origin;
        const entry = { at: Date.now(), method: req.method, path, origin: origin ?? null };
        onRequest(entry);
        const jsonBody = async () => {
            entry.body = await readJsonBody(req);
            return entry.body;
        };
        if (origin !== undefined) {
            if (!originAllowed(origin, origins)) return res.writeHead(403).end();
            res.setHeader('Access-Control-Allow-Origin', origin);
            res.setHeader('Vary', 'Origin');
        }
        if (req.method === 'OPTIONS') {
            return res.writeHead(204, {
                'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
                'Access-Control-Allow-Headers': 'Authorization, Content-Type, User-Agent, Accept, X-Requested-With',
            }).end();
        }
        const send = (status, value) => {
            res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
            res.end(JSON.stringify(value));
        };
        const route = `${req.method} ${path}`;
        const handle = async () => {
            if (route === 'GET /' || route === 'HEAD /') return res.end('Ollama is running');
            if (route === 'GET /api/version') return send(200, { version: VERSION });
            if (route === 'GET /api/tags') return send(200, tagsAnswer(store, replies));
            if (route === 'POST /api/chat') return chat(await jsonBody(), send, store, replies, counter);
            if (route === 'POST /api/pull') {
                const body = await jsonBody();
                const parsed = modelOf(body);
                return streamPull({
                    parsed, stream: body.stream !== false, res, store, onClose: (f) => res.on('close', f),
                    registry: sizes, fault: Object.hasOwn(sizes, parsed.name) ? nextFault(parsed.name) : null, pace, partials,
                });
            }
            if (route === 'DELETE /api/delete') {
                const body = await jsonBody();
                const parsed = modelOf(body);
                if (!store.remove(parsed)) return send(404, { error: `model '${body.model ?? body.name}' not found` });
                return res.writeHead(200).end();
            }
            send(404, { error: '404 page not found' });
        };
        handle().catch((err) => {
            if (res.headersSent) return res.destroy();
            send(err.status ?? 500, { error: err.message });
        });
    });
}

// Serves the fake on a free loopback port of this process; gives its base URL, the requests it
// got (as `onRequest` sees them) and `close`, which also ends pulls still streaming.
async function startFakeOllama(options = {}) {
    const requests = [];
    const server = createFakeOllama({ ...options, onRequest: (entry) => requests.push(entry) });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const close = () => new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
    });
    return { url: `http://127.0.0.1:${server.address().port}`, requests, close };
}

module.exports = { createFakeOllama, startFakeOllama, VERSION };
