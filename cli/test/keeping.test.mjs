// Keeping models current, their scores, and the overnight job queue.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { modelsAsked, request, startConsole, startOllama, tempDir, withSecret } from './helpers.mjs';

const json = { 'content-type': 'application/json' };
const get = (port, path) => request(port, { path, headers: withSecret() });
const post = (port, path, body) => request(port, { method: 'POST', path, headers: withSecret(body === undefined ? {} : json), body });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(read, test, limitMs = 15_000) {
    const deadline = Date.now() + limitMs;
    let last;
    while (Date.now() < deadline) {
        last = await read();
        if (test(last)) return last;
        await sleep(50);
    }
    throw new Error(`never got there: ${JSON.stringify(last)}`);
}

// Small enough for the fake to send as one layer, slow enough to be watched downloading.
const SIZE = 2 ** 16;
const WATCHABLE = { rate: 2 * SIZE, tickMs: 20 };

function writeSettings(home, agents) {
    writeFileSync(join(home, 'settings.json'), JSON.stringify({ agents }));
}

test('currency: better models by memory, disk_low from free space, switch with undo, reclaimable downloads', async (t) => {
    const ollama = await startOllama(t, {
        installed: ['qwen2.5-coder:1.5b', 'qwen3:0.6b'],
        registry: { 'qwen2.5-coder:1.5b': SIZE, 'qwen3:0.6b': SIZE, 'qwen3:1.7b': SIZE },
        pace: WATCHABLE,
    });
    const home = tempDir();
    writeSettings(home, { mode: 'auto', local: { coder: 'qwen2.5-coder:1.5b', reasoner: null, fast: 'qwen3:0.6b' }, cloud: { enabled: true, model: null } });
    writeFileSync(join(home, 'models-downloaded.json'), JSON.stringify([{ model: 'qwen3:0.6b', at: '2026-01-01T00:00:00Z' }]));
    // Room for the 1.7b fast model (about 1 GB and the margin), not for the 3.3 GB coder.
    const env = { DROVIK_OLLAMA_URL: ollama.url, DROVIK_MEMORY_GB: '8', DROVIK_DISK_FREE_BYTES: String(4.5e9) };
    const { port } = await startConsole(t, { home, env });

    const status = (await get(port, '/api/drovik/models/status')).json;
    assert.equal(status.enabled, true);
    assert.equal(status.ollama_up, true);
    assert.deepEqual(status.pending.pulls.map((p) => [p.role, p.model]), [['fast', 'qwen3:1.7b']]);
    assert.deepEqual(status.pending.skipped.map((s) => [s.role, s.model, s.why]), [
        ['coder', 'qwen3.5:4b-q4_K_M', 'disk_low'],
        ['reasoner', 'qwen3.6:35b-a3b', 'does_not_fit'],
    ]);
    assert.deepEqual(status.reclaimable, []);
    assert.ok(Date.now() - Date.parse(status.last.at) < 10_000);

    const started = await post(port, '/api/drovik/models/maintain');
    assert.equal(started.status, 202);
    assert.equal(started.json.progress.state, 'running');
    const busy = await post(port, '/api/drovik/models/maintain');
    assert.equal(busy.json.refusal, 'models_busy');
    const seen = [];
    const done = await until(async () => {
        const s = (await get(port, '/api/drovik/models/status')).json;
        seen.push(s.progress);
        return s;
    }, (s) => s.progress.state === 'idle');
    assert.ok(seen.some((p) => p.step === 'pulling' && p.model === 'qwen3:1.7b' && p.totalBytes === SIZE));
    assert.deepEqual(modelsAsked(ollama, 'POST', '/api/pull'), ['qwen3:1.7b']);
    assert.deepEqual(done.pending.pulls, []);
    assert.deepEqual(done.reclaimable, [{ model: 'qwen3:0.6b', bytes: SIZE }]);
    assert.deepEqual(done.last.errors, []);
    const settings = (await get(port, '/api/app/settings')).json.settings;
    assert.equal(settings.agents.local.fast, 'qwen3:1.7b');

    const currency = (await get(port, '/api/drovik/models/currency')).json;
    assert.deepEqual(currency.undoable.map((c) => [c.role, c.from, c.to]), [['fast', 'qwen3:0.6b', 'qwen3:1.7b']]);
    const undone = await post(port, '/api/drovik/models/currency/undo');
    assert.deepEqual(undone.json.restored, [{ role: 'fast', model: 'qwen3:0.6b' }]);
    assert.equal((await get(port, '/api/app/settings')).json.settings.agents.local.fast, 'qwen3:0.6b');
    assert.equal((await post(port, '/api/drovik/models/currency/undo')).json.refusal, 'models_nothing_to_undo');
    // The undone model is now one this app downloaded and nothing uses; it is not offered again.
    const after = (await get(port, '/api/drovik/models/status')).json;
    assert.deepEqual(after.pending.pulls, []);
    assert.deepEqual(after.reclaimable, [{ model: 'qwen3:1.7b', bytes: SIZE }]);
    await post(port, '/api/drovik/models/maintain', { reclaim: true });
    await until(async () => (await get(port, '/api/drovik/models/status')).json, (s) => s.progress.state === 'idle' && s.reclaimable.length === 0);
    assert.deepEqual(modelsAsked(ollama, 'DELETE', '/api/delete'), ['qwen3:1.7b']);
});

test('models status without a model server, and with keeping turned off', async (t) => {
    const home = tempDir();
    writeSettings(home, { mode: 'auto', local: {}, cloud: {}, autopilot: { updateModels: false } });
    const { port } = await startConsole(t, { home });
    const status = (await get(port, '/api/drovik/models/status')).json;
    assert.equal(status.enabled, false);
    assert.equal(status.ollama_up, false);
    assert.deepEqual(status.last.errors, [{ why: 'ollama_unreachable' }]);
});

test('models are not touched while an agent run waits on a decision', async (t) => {
    const ollama = await startOllama(t, {
        installed: ['qwen3:0.6b'],
        replies: [JSON.stringify({ action: 'write', path: 'key.pem', content: '-----BEGIN RSA PRIVATE KEY-----\nabc\n' })],
    });
    const home = tempDir();
    writeSettings(home, { mode: 'auto', local: { fast: 'qwen3:0.6b' }, cloud: {} });
    const { port } = await startConsole(t, { home, env: { DROVIK_OLLAMA_URL: ollama.url, DROVIK_MEMORY_GB: '8', DROVIK_DISK_FREE_BYTES: String(500 * 2 ** 30) } });
    const run = (await post(port, '/api/drovik/agent/runs', { repo: tempDir(), message: 'Add the deploy key' })).json.run_id;
    await until(async () => (await get(port, `/api/drovik/agent/runs/${run}/held`)).json, (h) => h.held !== null);
    const busy = await post(port, '/api/drovik/models/maintain');
    assert.deepEqual([busy.status, busy.json.refusal, busy.json.detail], [409, 'models_busy', 'an agent is working']);
});

test('evaluate asks the model the scoring tasks and keeps its score', async (t) => {
    // The tasks are asked in turn; the third answer is wrong.
    const ollama = await startOllama(t, { installed: ['qwen3:4b'], replies: ['{"sum":42}', '{"upper":"GUARDRAIL"}', '{"count":7}', '{"valid":false}'] });
    const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollama.url } });
    const refused = [
        [{}, 'models_model_missing'],
        [{ model: 'not-here:1b' }, 'tag_not_found'],
    ];
    for (const [body, refusal] of refused) assert.equal((await post(port, '/api/drovik/models/evaluate', body)).json.refusal, refusal);
    assert.equal((await post(port, '/api/drovik/models/evaluate', { model: 'qwen3:4b' })).status, 202);
    const scores = await until(async () => (await get(port, '/api/drovik/models/scores')).json, (s) => s.scores['qwen3:4b']);
    assert.equal(scores.scores['qwen3:4b'].passed, 3);
    assert.equal(scores.scores['qwen3:4b'].total, 4);
});

function powerSupplies(online) {
    const dir = tempDir();
    mkdirSync(join(dir, 'AC'));
    writeFileSync(join(dir, 'AC', 'type'), 'Mains\n');
    writeFileSync(join(dir, 'AC', 'online'), `${online ? 1 : 0}\n`);
    mkdirSync(join(dir, 'BAT0'));
    writeFileSync(join(dir, 'BAT0', 'type'), 'Battery\n');
    writeFileSync(join(dir, 'BAT0', 'status'), online ? 'Charging\n' : 'Discharging\n');
    return dir;
}

test('night jobs: refusals, cancel, and a queued job that runs as an agent run inside the window on mains power', async (t) => {
    const ollama = await startOllama(t, { installed: ['qwen3:4b'], replies: ['{"action":"final","text":"Tidied."}'] });
    const power = powerSupplies(false);
    const home = tempDir();
    writeSettings(home, { mode: 'auto', local: {}, cloud: {}, night: { enabled: true, start: '22:00', end: '06:00', requirePower: true } });
    const env = { TZ: 'UTC', DROVIK_CLOCK: '2026-03-01T23:15:00Z', DROVIK_POWER_SUPPLY_DIR: power, DROVIK_NIGHT_TICK_MS: '100', DROVIK_OLLAMA_URL: ollama.url };
    const { port } = await startConsole(t, { home, env });
    const repo = tempDir();
    writeFileSync(join(repo, 'file.txt'), 'x');

    const refusals = [
        [{ repo: 'relative/path', message: 'x' }, 'night_job_missing_repo'],
        [{ message: 'x' }, 'night_job_missing_repo'],
        [{ repo: join(repo, 'nope'), message: 'x' }, 'night_job_target_not_a_directory'],
        [{ repo: join(repo, 'file.txt'), message: 'x' }, 'night_job_target_not_a_directory'],
        [{ repo, message: '   ' }, 'night_job_missing_message'],
        [{ repo, message: 'x'.repeat(4001) }, 'night_job_message_too_long'],
    ];
    for (const [body, refusal] of refusals) assert.equal((await post(port, '/api/drovik/night/jobs', body)).json.refusal, refusal);

    // On battery the queue waits, and a waiting job can be cancelled once.
    const first = (await post(port, '/api/drovik/night/jobs', { repo, message: 'Tidy the README' })).json;
    assert.equal(first.job.state, 'queued');
    await sleep(300);
    let list = (await get(port, '/api/drovik/night/jobs')).json;
    assert.deepEqual(list.night, { window: { enabled: true, start: '22:00', end: '06:00', requirePower: true }, phase: 'waiting_for_power', jobs: { queued: 1 } });
    // A folder that becomes a link to the console's data home after its job was queued.
    const swapped = tempDir();
    const late = (await post(port, '/api/drovik/night/jobs', { repo: swapped, message: 'Later' })).json.job;
    rmSync(swapped, { recursive: true });
    symlinkSync(home, swapped);
    const second = (await post(port, '/api/drovik/night/jobs', { repo, message: 'Another' })).json.job;
    assert.equal((await post(port, `/api/drovik/night/jobs/${second.id}/cancel`)).json.job.state, 'cancelled');
    assert.equal((await post(port, `/api/drovik/night/jobs/${second.id}/cancel`)).json.refusal, 'night_job_not_queued');
    assert.equal((await post(port, '/api/drovik/night/jobs/nj_missing/cancel')).json.refusal, 'night_job_not_found');

    // Plugged in: the job runs as an agent run and finishes.
    writeFileSync(join(power, 'AC', 'online'), '1\n');
    list = await until(async () => (await get(port, '/api/drovik/night/jobs')).json, (l) => l.jobs.find((j) => j.id === first.job.id).state === 'done');
    const job = list.jobs.find((j) => j.id === first.job.id);
    assert.deepEqual(['state', 'refusal'].map((k) => list.jobs.find((j) => j.id === late.id)[k]), ['failed', 'night_job_repo_refused'], 'the swapped folder is not worked in');
    assert.match(job.run_id, /^run_/);
    const run = (await get(port, `/api/drovik/agent/runs/${job.run_id}`)).json.run;
    assert.equal(run.status, 'done');
    assert.equal(list.night.phase, 'idle');
});

test('night jobs wait for the window and fill up', async (t) => {
    const home = tempDir();
    const { port } = await startConsole(t, { home, env: { TZ: 'UTC', DROVIK_CLOCK: '2026-03-01T12:00:00Z', DROVIK_NIGHT_TICK_MS: '100' } });
    const repo = tempDir();
    for (let i = 0; i < 20; i++) assert.equal((await post(port, '/api/drovik/night/jobs', { repo, message: `job ${i}` })).status, 201);
    assert.equal((await post(port, '/api/drovik/night/jobs', { repo, message: 'one more' })).json.refusal, 'night_queue_full');
    const list = (await get(port, '/api/drovik/night/jobs')).json;
    assert.equal(list.night.phase, 'scheduled');
    assert.equal(list.night.jobs.queued, 20);
    assert.ok(list.jobs.every((j) => j.state === 'queued'));
});

test('installed models: as the model server lists them, or ollama_unreachable when it does not answer', async (t) => {
    const ollama = await startOllama(t, { installed: ['qwen3:0.6b', 'nomic-embed-text'], registry: { 'qwen3:0.6b': SIZE, 'nomic-embed-text': SIZE } });
    const { port } = await startConsole(t, { home: tempDir(), env: { DROVIK_OLLAMA_URL: ollama.url } });
    const listed = await get(port, '/api/drovik/models/installed');
    assert.equal(listed.status, 200);
    assert.deepEqual(listed.json.models.map((m) => m.name).sort(), ['nomic-embed-text:latest', 'qwen3:0.6b']);
    assert.ok(listed.json.models.every((m) => m.size > 0));

    for (const env of [{}, { DROVIK_OLLAMA_URL: 'http://127.0.0.1:9' }]) {
        const { port: other } = await startConsole(t, { home: tempDir(), env });
        const refused = await get(other, '/api/drovik/models/installed');
        assert.equal(refused.status, 503);
        assert.equal(refused.json.refusal, 'ollama_unreachable');
    }
});
