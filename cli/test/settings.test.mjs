// "/api/app/settings" and the agent setup job.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { readCatalog } from '../lib/models/catalog.mjs';
import { CLI_DIR, modelsAsked, request, startConsole, startOllama, tempDir, withSecret } from './helpers.mjs';

const json = { 'content-type': 'application/json' };
const getSettings = (port) => request(port, { path: '/api/app/settings', headers: withSecret() });
const putSettings = (port, body) => request(port, { method: 'PUT', path: '/api/app/settings', headers: withSecret(json), body });
const setup = (port, method = 'GET') => request(port, { method, path: '/api/drovik/agent/setup', headers: withSecret() });

async function until(port, test, limitMs = 15_000) {
    const seen = [];
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
        const state = (await setup(port)).json.setup;
        seen.push(state);
        if (test(state)) return seen;
        await new Promise((r) => setTimeout(r, 40));
    }
    throw new Error(`setup never got there: ${JSON.stringify(seen.at(-1))}`);
}

test('settings: defaults, refusals by code, unknown members kept, absent agents members unchanged', async (t) => {
    const { port, home } = await startConsole(t);
    const first = (await getSettings(port)).json.settings;
    assert.deepEqual(first.agents, {
        mode: 'auto', local: { coder: null, reasoner: null, fast: null }, cloud: { enabled: true, model: null },
        setup: { state: 'idle', model: null, completedBytes: 0, totalBytes: 0, needs: null, downloadUrl: null, error: null },
    });

    const agents = (extra) => ({ agents: { mode: 'auto', local: { coder: null, reasoner: null, fast: null }, cloud: { enabled: true, model: null }, ...extra } });
    const refusals = [
        [agents({ mode: 'fastest' }), 'agent_mode_invalid'],
        [agents({ local: { coder: 'rm -rf /' } }), 'agent_model_invalid'],
        [agents({ cloud: { enabled: 'yes' } }), 'agent_cloud_choice_invalid'],
        [agents({ cloud: { enabled: true, provider: 'elsewhere' } }), 'agent_cloud_provider_invalid'],
        [agents({ setup: { state: 'ready' } }), 'agent_setup_read_only'],
        [agents({ jobs: { review: 42 } }), 'agent_jobs_invalid'],
        [agents({ routing: { mode: 'random' } }), 'agent_routing_invalid'],
        [agents({ autopilot: { updateModels: 'on' } }), 'agent_autopilot_invalid'],
        [agents({ night: { enabled: 1 } }), 'agent_night_invalid'],
        [agents({ night: { start: '25:00' } }), 'agent_night_window_invalid'],
        [agents({ night: { end: '6:00' } }), 'agent_night_window_invalid'],
        [agents({ night: { idleMinutes: 7 } }), 'agent_night_idle_invalid'],
    ];
    for (const [body, refusal] of refusals) {
        const answer = await putSettings(port, body);
        assert.equal(answer.status, 400, refusal);
        assert.equal(answer.json.refusal, refusal);
    }
    assert.equal(existsSync(join(home, 'settings.json')), false, 'a refused change writes nothing');

    const full = {
        theme: 'dark',
        agents: {
            mode: 'auto', local: { coder: 'qwen2.5-coder:7b', reasoner: null, fast: 'qwen3:4b' }, cloud: { enabled: false, model: null },
            night: { enabled: true, start: '23:30', end: '05:00', requirePower: true, idleMinutes: 30 },
            routing: { mode: 'best' }, jobs: { review: 'qwen3:4b' }, autopilot: { updateModels: true }, extra: { kept: 1 },
        },
    };
    assert.equal((await putSettings(port, full)).status, 200);
    assert.equal(statSync(join(home, 'settings.json')).mode & 0o777, 0o600);
    // Saving only the mode, as the page does: everything it did not send stays.
    const modeOnly = await putSettings(port, { theme: 'dark', agents: { mode: 'local', local: full.agents.local, cloud: full.agents.cloud } });
    const saved = modeOnly.json.settings;
    assert.equal(saved.agents.mode, 'local');
    for (const member of ['night', 'routing', 'jobs', 'autopilot', 'extra']) assert.deepEqual(saved.agents[member], full.agents[member], member);
    assert.equal(saved.theme, 'dark');
    assert.equal(JSON.parse(readFileSync(join(home, 'settings.json'), 'utf8')).agents.setup, undefined, 'progress is never stored as a setting');
    // The current progress sent back unchanged is no edit.
    const again = await putSettings(port, { agents: { ...saved.agents } });
    assert.equal(again.status, 200, again.text);
});

test('setup without a model server needs Ollama and names its download page', async (t) => {
    const { port } = await startConsole(t);
    const started = await setup(port, 'POST');
    assert.equal(started.status, 202);
    const [last] = (await until(port, (s) => s.state === 'error')).slice(-1);
    assert.equal(last.needs, 'ollama');
    assert.equal(last.downloadUrl, 'https://ollama.com/download');
});

test('setup picks the rung for this memory, pulls only what is missing with byte progress, and fills the roles', async (t) => {
    // Small enough for the fake to send as one layer, slow enough to be watched downloading.
    const size = 2 ** 16;
    const ollama = await startOllama(t, { installed: ['qwen3:1.7b'], registry: { 'qwen3:1.7b': size, 'qwen3.5:4b-q4_K_M': size }, pace: { rate: 2 * size, tickMs: 20 } });
    const { port, home } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollama.url, DROVIK_MEMORY_GB: '8' } });
    await putSettings(port, { agents: { mode: 'auto', local: { coder: null, reasoner: null, fast: 'my-own:1b' }, cloud: { enabled: true, model: null } } });
    const started = (await setup(port, 'POST')).json.setup;
    assert.ok(['installing_ollama', 'pulling'].includes(started.state));
    const again = (await setup(port, 'POST')).json.setup;
    assert.ok(['installing_ollama', 'pulling'].includes(again.state), 'a second start joins the running job');
    const seen = await until(port, (s) => s.state === 'ready');
    const pulling = seen.filter((s) => s.state === 'pulling' && s.totalBytes > 0);
    assert.ok(pulling.length >= 2, 'progress was reported while pulling');
    assert.equal(pulling[0].model, 'qwen3.5:4b-q4_K_M');
    assert.equal(pulling.at(-1).totalBytes, size);
    assert.ok(pulling.some((s) => s.completedBytes > 0 && s.completedBytes < s.totalBytes));
    assert.deepEqual(modelsAsked(ollama, 'POST', '/api/pull'), ['qwen3.5:4b-q4_K_M']);
    const agents = (await getSettings(port)).json.settings.agents;
    assert.deepEqual(agents.local, { coder: 'qwen3.5:4b-q4_K_M', reasoner: null, fast: 'my-own:1b' });
    const downloaded = JSON.parse(readFileSync(join(home, 'models-downloaded.json'), 'utf8'));
    assert.deepEqual(downloaded.map((m) => m.model), ['qwen3.5:4b-q4_K_M']);
});

test('a pull the server cannot find stops the setup with its reason', async (t) => {
    const ollama = await startOllama(t, { registry: { 'qwen2.5-coder:1.5b': null } });
    const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollama.url, DROVIK_MEMORY_GB: '2' } });
    await setup(port, 'POST');
    const [last] = (await until(port, (s) => s.state === 'error')).slice(-1);
    assert.equal(last.needs, null);
    assert.match(last.error, /^tag_not_found: /);
});

test('the ladder is read from the front end: its build first, else the file the build copies', () => {
    const ladder = (minGB) => JSON.stringify({ ladder: [{ minGB, coder: 'c', reasoner: null, fast: 'f' }] });
    const cases = [
        { name: 'only the source', files: { 'web/public/desktop/model-catalog.json': ladder(1) }, want: 1 },
        { name: 'the build wins', files: { 'web/public/desktop/model-catalog.json': ladder(1), 'spa-dist/desktop/model-catalog.json': ladder(2) }, want: 2 },
        { name: 'neither', files: {}, want: null },
        { name: 'a build without a ladder', files: { 'spa-dist/desktop/model-catalog.json': '{"ladder":[]}' }, throws: /holds no ladder/ },
    ];
    for (const c of cases) {
        const root = tempDir();
        for (const [path, text] of Object.entries(c.files)) {
            mkdirSync(dirname(join(root, path)), { recursive: true });
            writeFileSync(join(root, path), text);
        }
        const read = () => readCatalog(pathToFileURL(`${root}/`));
        if (c.throws) assert.throws(read, c.throws, c.name);
        else assert.equal(read()?.ladder[0].minGB ?? null, c.want, c.name);
    }
    // This tree's own: the one the page fetches.
    const published = JSON.parse(readFileSync(join(CLI_DIR, '../web/public/desktop/model-catalog.json'), 'utf8'));
    assert.deepEqual(readCatalog().ladder, published.ladder);
});
