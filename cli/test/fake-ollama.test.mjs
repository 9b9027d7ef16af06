// The fake model server the console and the page are tested against must speak like Ollama: the
// pull's line sequence, its refusals, its faults and its cross-origin rule. A fake that is too
// kind would let a wrong client pass.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { FAKE_OLLAMA, freePort, run, tempDir, waitForPort } from './helpers.mjs';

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

test('faults: an error line, a dropped connection and a stream that ends without the model', async (t) => {
    const faults = join(tempDir(), 'faults.json');
    writeFileSync(faults, JSON.stringify([
        { kind: 'error', after_bytes: 1000, message: 'max retries exceeded' },
        { kind: 'drop', after_bytes: 1000 },
        { kind: 'vanish' },
    ]));
    const base = await startFake(t, { FAKE_OLLAMA_FAULTS: faults });
    const errored = await pullLines(base, { model: 'nomic-embed-text' });
    assert.deepEqual(errored.lines.at(-1), { error: 'max retries exceeded' });
    const dropped = await pullLines(base, { model: 'nomic-embed-text' });
    assert.equal(dropped.dropped, true);
    const vanished = await pullLines(base, { model: 'nomic-embed-text' });
    assert.equal(vanished.lines.at(-1).status, 'writing manifest');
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
