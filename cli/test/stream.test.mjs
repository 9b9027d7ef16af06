// "/api/drovik/agent/stream": server-sent events, one JSON object with a `type` each.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APP_ORIGIN, StreamReader, startConsole } from './helpers.mjs';

test('the stream opens without the secret, starts with stream_open and beats', async (t) => {
    const { port } = await startConsole(t, { env: { DROVIK_HEARTBEAT_MS: '150' } });
    const started = Date.now();
    const stream = new StreamReader(port, { origin: APP_ORIGIN });
    t.after(() => stream.close());
    const res = await stream.ready;
    assert.equal(res.statusCode, 200);
    assert.match(res.headers['content-type'], /^text\/event-stream/);
    assert.equal(res.headers['access-control-allow-origin'], APP_ORIGIN);
    await stream.next((e) => e.type === 'heartbeat', { from: 1 });
    await stream.next((e) => e.type === 'heartbeat', { from: 2 });
    assert.deepEqual(stream.events.slice(0, 3).map((e) => e.type), ['stream_open', 'heartbeat', 'heartbeat']);
    for (const e of stream.events) assert.ok(!Number.isNaN(Date.parse(e.at)));
    assert.ok(Date.now() - started >= 250, 'heartbeats are spaced by the interval');
});
