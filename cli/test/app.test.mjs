// "/api/app/health" and "/api/app/update-check".
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
    CLI_DIR, FAKE_OLLAMA, freePort, linkConsole, request, run, startConsole, startFakeRemote, tempDir,
    waitForPort, withSecret,
} from './helpers.mjs';

test('health reports the model server and the rule pack', async (t) => {
    const ollamaPort = await freePort();
    const ollama = run(FAKE_OLLAMA, ['serve'], { env: { OLLAMA_HOST: `127.0.0.1:${ollamaPort}` } });
    t.after(() => ollama.kill('SIGKILL'));
    await waitForPort(ollamaPort, ollama);
    const deadPort = await freePort();

    const cases = [
        { name: 'running', url: `http://127.0.0.1:${ollamaPort}`, ollama: { reachable: true, version: '0.0.0-fake' } },
        { name: 'trailing slash', url: `http://127.0.0.1:${ollamaPort}/`, ollama: { reachable: true, version: '0.0.0-fake' } },
        { name: 'not answering', url: `http://127.0.0.1:${deadPort}`, ollama: { reachable: false, version: null } },
        { name: 'none given', url: undefined, ollama: { reachable: false, version: null } },
    ];
    for (const c of cases) {
        const env = c.url === undefined ? {} : { DROVIK_OLLAMA_URL: c.url };
        const { port } = await startConsole(t, { env });
        const answer = await request(port, { path: '/api/app/health', headers: withSecret() });
        assert.equal(answer.status, 200, c.name);
        assert.equal(answer.json.ok, true);
        assert.equal(answer.json.ollama.reachable, c.ollama.reachable, c.name);
        assert.equal(answer.json.ollama.version, c.ollama.version, c.name);
        const pack = answer.json.pack;
        assert.equal(typeof pack.id, 'string');
        assert.match(pack.version, /^\d+\.\d+\.\d+$/);
        assert.ok(!Number.isNaN(Date.parse(pack.compiled_at)));
        assert.ok(Number.isInteger(pack.rules) && pack.rules > 0);
    }
});

// A console laid out as in a shipped bundle, with its build stamp beside "cli", and the shell's
// update record beside the bundle when `record` is given.
function bundleRoot(commit, record) {
    const applications = tempDir();
    const root = join(applications, 'Corvantine', 'resources', 'drovik');
    mkdirSync(root, { recursive: true });
    cpSync(CLI_DIR, join(root, 'cli'), { recursive: true, filter: (src) => !src.includes(`${CLI_DIR}/test`) });
    if (commit) writeFileSync(join(root, 'BUILD.json'), JSON.stringify({ commit, version: '0.3.69' }));
    if (record !== undefined) writeFileSync(join(applications, 'Corvantine.update.json'), record);
    return join(root, 'cli', 'drovik.mjs');
}

test('update check without a linked account is refused', async (t) => {
    const { port } = await startConsole(t);
    const answer = await request(port, { path: '/api/app/update-check', headers: withSecret() });
    assert.equal(answer.status, 409);
    assert.deepEqual({ ok: answer.json.ok, refusal: answer.json.refusal }, { ok: false, refusal: 'not_connected' });
});

test('update check compares the newest release with the build stamp', async (t) => {
    const current = 'abc1234def5678abc1234def5678abc1234def56';
    let reply = () => {};
    const remote = await startFakeRemote(t, (req, res) => reply(req, res));
    const json = (status, value) => (req, res) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(value === undefined ? undefined : JSON.stringify(value));
    };
    const newer = { commit: '0123456789abcdef0123456789abcdef01234567', version: '0.3.70', download_url: 'https://dl.example/c.tar.gz' };
    const cases = [
        { name: 'newer release', entry: bundleRoot(current), reply: json(200, newer),
          want: { status: 200, is_bundle: true, update_available: true, latest: { commit: newer.commit, version: '0.3.70' }, download_url: newer.download_url } },
        { name: 'same commit, short form', entry: bundleRoot(current), reply: json(200, { commit: current.slice(0, 9), version: '0.3.69' }),
          want: { status: 200, is_bundle: true, update_available: false } },
        { name: 'plain-http download dropped', entry: bundleRoot(current), reply: json(200, { ...newer, download_url: 'http://dl.example/c' }),
          want: { status: 200, update_available: true, download_url: null } },
        { name: 'no release', entry: bundleRoot(current), reply: json(204),
          want: { status: 200, is_bundle: true, update_available: false, latest: null } },
        { name: 'source checkout', entry: undefined, reply: json(200, newer),
          want: { status: 200, is_bundle: false, update_available: false } },
        { name: 'newest release rolled back here', entry: bundleRoot(current, JSON.stringify({ rolled_back: ['0.3.68', '0.3.70'] })),
          reply: json(200, newer), want: { status: 200, is_bundle: true, update_available: false, latest: { commit: newer.commit, version: '0.3.70' } } },
        { name: 'another version rolled back', entry: bundleRoot(current, JSON.stringify({ rolled_back: ['0.3.71'] })),
          reply: json(200, newer), want: { status: 200, update_available: true } },
        { name: 'unreadable update record', entry: bundleRoot(current, '{"rolled_back":'),
          reply: json(200, newer), want: { status: 200, update_available: true } },
        { name: 'remote error', entry: bundleRoot(current), reply: json(500, { error: 'x' }),
          want: { status: 502, ok: false, refusal: 'update_check_failed' } },
        { name: 'malformed release', entry: bundleRoot(current), reply: json(200, { commit: 'xyz' }),
          want: { status: 502, ok: false, refusal: 'update_check_failed' } },
    ];
    for (const c of cases) {
        reply = c.reply;
        const { port, home } = await startConsole(t, c.entry ? { entry: c.entry } : {});
        const key = await linkConsole(port, remote.origin);
        const answer = await request(port, { path: '/api/app/update-check', headers: withSecret() });
        const { status, ...fields } = c.want;
        assert.equal(answer.status, status, c.name);
        for (const [name, value] of Object.entries(fields)) assert.deepEqual(answer.json[name], value, `${c.name}: ${name}`);
        if (status === 200) assert.equal(answer.json.ok, true);

        const asked = remote.seen.at(-1);
        assert.equal(asked.headers.authorization, `Bearer ${key}`);
        assert.equal(asked.headers['x-corvantine-install'], readFileSync(join(home, 'install-id'), 'utf8').trim());
        const url = new URL(asked.url, remote.origin);
        assert.equal(url.pathname, '/api/v1/desktop/releases/latest');
        assert.equal(url.searchParams.get('current_commit'), c.entry ? current : null);
    }
});
