// A model server for the console's own tests, speaking the part of Ollama's API the console
// uses: version, tags, a streamed pull (Ollama's line sequence, in chunks with a pause between
// them so progress can be watched), delete. `installed` is the live tag list.
import { createServer } from 'node:http';

// `chat(messages)` gives the text of each chat reply; `port` 0 is any free one.
export async function startOllamaStub(t, { installed = [], layerBytes = 4 * 2 ** 20, chunks = 8, pauseMs = 60, fail = {}, chat, port = 0 } = {}) {
    const state = { installed: installed.map((name) => ({ name, size: layerBytes })), pulls: [], deletes: [] };
    const server = createServer((req, res) => {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', async () => {
            const send = (status, value) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
            const json = () => {
                try {
                    return JSON.parse(body);
                } catch {
                    return null;
                }
            };
            if (req.method === 'GET' && req.url === '/api/version') return send(200, { version: '0.0.0-stub' });
            if (req.method === 'GET' && req.url === '/api/tags') return send(200, { models: state.installed });
            if (req.method === 'DELETE' && req.url === '/api/delete') {
                const name = json()?.model;
                const before = state.installed.length;
                state.installed = state.installed.filter((m) => m.name !== name);
                state.deletes.push(name);
                return before === state.installed.length ? send(404, { error: `model '${name}' not found` }) : send(200, {});
            }
            if (req.method === 'POST' && req.url === '/api/chat' && chat) {
                const ask = json();
                if (!state.installed.some((m) => m.name === ask?.model)) return send(404, { error: `model "${ask?.model}" not found` });
                return send(200, { model: ask.model, message: { role: 'assistant', content: chat(ask.messages) }, done: true });
            }
            if (req.method === 'POST' && req.url === '/api/pull') {
                const name = json()?.model;
                if (typeof name !== 'string') return send(400, { error: 'missing model' });
                state.pulls.push(name);
                res.writeHead(200, { 'content-type': 'application/x-ndjson' });
                const line = (v) => res.write(`${JSON.stringify(v)}\n`);
                line({ status: 'pulling manifest' });
                if (fail[name] === 'not_found') {
                    line({ error: 'pull model manifest: file does not exist' });
                    return res.end();
                }
                const digest = `sha256:${name.length.toString(16).padStart(64, '0')}`;
                for (let i = 1; i <= chunks; i++) {
                    line({ status: `pulling ${digest.slice(7, 19)}`, digest, total: layerBytes, completed: Math.round((layerBytes * i) / chunks) });
                    await new Promise((r) => setTimeout(r, pauseMs));
                }
                line({ status: 'verifying sha256 digest' });
                line({ status: 'writing manifest' });
                state.installed.push({ name, size: layerBytes });
                line({ status: 'success' });
                return res.end();
            }
            send(404, { error: 'not found' });
        });
    });
    await new Promise((r) => server.listen(port, '127.0.0.1', r));
    t.after(() => server.close());
    return { url: `http://127.0.0.1:${server.address().port}`, state };
}
