// "/api/drovik/agent/stream": server-sent events, one JSON object with a `type` each.
import assert from 'node:assert/strict';
import { request as httpRequest } from 'node:http';
import { test } from 'node:test';
import { APP_ORIGIN, startConsole } from './helpers.mjs';

// Opens the stream without a secret and collects parsed events until `count` have come.
export function readEvents(port, count, headers = {}) {
    return new Promise((resolve, reject) => {
        const events = [];
        const req = httpRequest(
            { host: '127.0.0.1', port, path: '/api/drovik/agent/stream', headers: { host: `127.0.0.1:${port}`, ...headers } },
            (res) => {
                let buffer = '';
                res.setEncoding('utf8');
                res.on('data', (chunk) => {
                    buffer += chunk;
                    let end;
                    while ((end = buffer.indexOf('\n\n')) >= 0) {
                        const block = buffer.slice(0, end);
                        buffer = buffer.slice(end + 2);
                        const data = block.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
                        if (data === '') continue;
                        const id = /^id: (\d+)$/m.exec(block)?.[1];
                        events.push({ id: id && Number(id), ...JSON.parse(data) });
                        if (events.length === count) {
                            req.destroy();
                            resolve({ events, headers: res.headers, status: res.statusCode });
                        }
                    }
                });
            },
        );
        req.on('error', (err) => (events.length >= count ? undefined : reject(err)));
        req.setTimeout(5000, () => reject(new Error(`only ${events.length} events came`)));
        req.end();
    });
}

test('the stream opens without the secret, starts with stream_open and beats', async (t) => {
    const { port } = await startConsole(t, { env: { DROVIK_HEARTBEAT_MS: '150' } });
    const started = Date.now();
    const { events, headers, status } = await readEvents(port, 3, { origin: APP_ORIGIN });
    assert.equal(status, 200);
    assert.match(headers['content-type'], /^text\/event-stream/);
    assert.equal(headers['access-control-allow-origin'], APP_ORIGIN);
    assert.deepEqual(events.map((e) => e.type), ['stream_open', 'heartbeat', 'heartbeat']);
    for (const e of events) assert.ok(!Number.isNaN(Date.parse(e.at)));
    assert.ok(Date.now() - started >= 250, 'heartbeats are spaced by the interval');
});
