// The fake model server the console, the page and the app are tested against must speak like
// Ollama: the pull's line sequence, its refusals, its faults and its cross-origin rule. A fake
// that is too kind would let a wrong client pass.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { createFakeOllama } from '../../tests/fakes/ollama/server.cjs';
import { FAKE_OLLAMA, freePort, run, startOllama, tempDir, waitForPort } from './helpers.mjs';

async function startFake(t, env = {}) {
    const port = await freePort();
    const child = run(FAKE_OLLAMA, ['serve'], {
        env: { OLLAMA_HOST: `127.0.0.1:${port}`, FAKE_OLLAMA_PULL_RATE: '2e10', FAKE_OLLAMA_PULL_TICK_MS: '5', ...env },
    });
    t.after(() => child.kill('SIGKILL'));
    await waitForPort(port, child);
    return `http://127.0.0.1:${port}`;
}

// The lines of a pull, or the error the connection ended with.
async function pullLines(base, body) {
    const answer = await fetch(`${base}/api/pull`, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
    try {
        const text = await answer.text();
        return { status: answer.status, lines: text.split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
    } catch (err) {
        return { status: answer.status, dropped: true, error: String(err) };
    }
}

// The lines of a pull until it ends, or until nothing came for `quietMs` (then it is left).
async function linesUntilQuiet(base, body, quietMs) {
    const leave = new AbortController();
    const answer = await fetch(`${base}/api/pull`, { method: 'POST', body: JSON.stringify(body), signal: leave.signal });
    const reader = answer.body.getReader();
    let text = '';
    for (;;) {
        let timer;
        const quiet = new Promise((resolve) => (timer = setTimeout(() => resolve(null), quietMs)));
        const next = await Promise.race([reader.read(), quiet]);
        clearTimeout(timer);
        if (next === null || next.done) {
            leave.abort();
            return { ended: next !== null, lines: text.split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
        }
        text += Buffer.from(next.value).toString('utf8');
    }
}

const tagNames = async (base) => (await (await fetch(`${base}/api/tags`)).json()).models.map((m) => m.name);

test('a pull streams the manifest, every layer, the checks and success, then lists the model', async (t) => {
    const state = tempDir();
    const base = await startFake(t, { OLLAMA_MODELS: state });
    const { status, lines } = await pullLines(base, { model: 'qwen3:4b', stream: true });
    assert.equal(status, 200);
    assert.deepEqual(lines[0], { status: 'pulling manifest' });
    assert.deepEqual(lines.slice(-3).map((l) => l.status), ['verifying sha256 digest', 'writing manifest', 'success']);
    const layers = new Map();
    for (const line of lines.slice(1, -3)) {
        assert.match(line.status, /^pulling [0-9a-f]{12}$/);
        assert.equal(line.digest, `sha256:${line.digest.slice(7)}`);
        const seen = layers.get(line.status) ?? 0;
        assert.ok((line.completed ?? 0) >= seen, 'completed never goes back');
        layers.set(line.status, line.completed ?? 0);
    }
    const total = lines.filter((l) => l.total).reduce((sum, l) => sum.set(l.status, l.total), new Map());
    assert.equal([...total.values()].reduce((a, b) => a + b, 0), 2497293444);
    assert.deepEqual(await tagNames(base), ['qwen3:4b']);

    // A second server on the same folder sees it; deleting it removes it.
    const again = await startFake(t, { OLLAMA_MODELS: state });
    assert.deepEqual(await tagNames(again), ['qwen3:4b']);
    const gone = await fetch(`${again}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: 'qwen3:4b' }) });
    assert.equal(gone.status, 200);
    assert.deepEqual(await tagNames(again), []);
    const missing = await fetch(`${again}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: 'qwen3:4b' }) });
    assert.equal(missing.status, 404);
});

test('faults: an error line, a dropped connection, a stream that ends without the model, one that stalls', async (t) => {
    const faults = join(tempDir(), 'faults.json');
    writeFileSync(faults, JSON.stringify([
        { kind: 'error', after_bytes: 1000, message: 'max retries exceeded' },
        { kind: 'drop', after_bytes: 1000 },
        { kind: 'vanish' },
        { kind: 'stall', model: 'qwen3:4b', after_bytes: 1000 },
    ]));
    const base = await startFake(t, { FAKE_OLLAMA_FAULTS: faults });
    const errored = await pullLines(base, { model: 'nomic-embed-text' });
    assert.deepEqual(errored.lines.at(-1), { error: 'max retries exceeded' });
    const dropped = await pullLines(base, { model: 'nomic-embed-text' });
    assert.equal(dropped.dropped, true);
    const vanished = await pullLines(base, { model: 'nomic-embed-text' });
    assert.equal(vanished.lines.at(-1).status, 'writing manifest');
    // A stalled pull stays open with nothing more to say; the client leaving ends it.
    const stalled = await linesUntilQuiet(base, { model: 'qwen3:4b' }, 500);
    assert.equal(stalled.ended, false);
    assert.ok(stalled.lines.at(-1).completed >= 1000 && stalled.lines.at(-1).completed < stalled.lines.at(-1).total, JSON.stringify(stalled.lines.at(-1)));
    assert.deepEqual(JSON.parse(readFileSync(faults, 'utf8')), [], 'each fault is used once');
    assert.deepEqual(await tagNames(base), []);
    // The faults are used up: the next pull succeeds, under the name Ollama gives an untagged model.
    const fine = await pullLines(base, { model: 'nomic-embed-text' });
    assert.equal(fine.lines.at(-1).status, 'success');
    assert.deepEqual(await tagNames(base), ['nomic-embed-text:latest']);
});

test('refusals: bad bodies, bad names, unknown models, chats without the model, foreign origins', async (t) => {
    const base = await startFake(t, { OLLAMA_ORIGINS: 'corvantine-app://*' });
    const cases = [
        { name: 'pull body not JSON', path: '/api/pull', body: 'not json', status: 400 },
        { name: 'pull name with a quote', path: '/api/pull', body: { model: 'qwen3"; rm' }, status: 400 },
        { name: 'pull name not text', path: '/api/pull', body: { model: 42 }, status: 400 },
        { name: 'chat without the model', path: '/api/chat', body: { model: 'qwen3:4b', messages: [] }, status: 404 },
        { name: 'chat without messages', path: '/api/chat', body: { model: 'qwen3:4b' }, status: 400 },
    ];
    for (const c of cases) {
        const answer = await fetch(`${base}${c.path}`, { method: 'POST', body: typeof c.body === 'string' ? c.body : JSON.stringify(c.body) });
        assert.equal(answer.status, c.status, c.name);
        assert.equal(typeof (await answer.json()).error, 'string', c.name);
    }
    const unknown = await pullLines(base, { model: 'no-such-model:1b' });
    assert.deepEqual(unknown.lines, [{ error: 'pull model manifest: file does not exist' }]);

    for (const [origin, status, allowed] of [
        ['corvantine-app://localhost', 200, 'corvantine-app://localhost'],
        ['http://localhost:5173', 200, 'http://localhost:5173'],
        ['https://attacker.example', 403, null],
    ]) {
        const answer = await fetch(`${base}/api/tags`, { headers: { origin } });
        assert.equal(answer.status, status, origin);
        assert.equal(answer.headers.get('access-control-allow-origin'), allowed, origin);
    }
});

test('in the test’s own process: models installed at the start, a registry without a model, each request with its body', async (t) => {
    const fake = await startOllama(t, { installed: ['qwen3:4b'], registry: { 'llama3.2': null, 'tiny:1b': 10 }, faults: [{ kind: 'error', model: 'tiny:1b', after_bytes: 0 }] });
    assert.deepEqual(await tagNames(fake.url), ['qwen3:4b']);
    assert.deepEqual((await pullLines(fake.url, { model: 'llama3.2' })).lines, [{ error: 'pull model manifest: file does not exist' }]);
    assert.deepEqual((await pullLines(fake.url, { model: 'tiny:1b' })).lines.at(-1), { error: 'max retries exceeded: unexpected EOF' });
    assert.equal((await pullLines(fake.url, { model: 'tiny:1b', stream: false })).lines.at(-1).status, 'success', 'the fault was used up');
    assert.deepEqual(await tagNames(fake.url), ['qwen3:4b', 'tiny:1b']);
    assert.deepEqual(
        fake.requests.map((r) => [r.method, r.path, r.body?.model ?? null]),
        [['GET', '/api/tags', null], ['POST', '/api/pull', 'llama3.2'], ['POST', '/api/pull', 'tiny:1b'], ['POST', '/api/pull', 'tiny:1b'], ['GET', '/api/tags', null]],
    );
    assert.throws(() => createFakeOllama({ installed: ['no-such:1b'] }), /not in the registry/);
});
