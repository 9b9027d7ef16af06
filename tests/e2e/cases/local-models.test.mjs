// The local models in the real window: the first-run download of the app's own model on the
// app's own model server (banner, status bar, Local models page), pausing it across a relaunch,
// two failed attempts and the retry; the user's own Ollama, where nothing downloads unasked; and
// the status bar while the window is hidden and while the console is down. Each view is looked
// at by axe-core and kept as a screenshot.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { launch, makeHome, repoRoot, screenshot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { afterPaint, chromeSnapshot, go, ollamaRequests, openStatusDetails, press, waitForChrome } from '../lib/desktop-chrome.mjs';
import { consoleRequests, serviceProcesses } from '../lib/observe.mjs';
import { signInBeforeLaunch } from '../lib/signed-in.mjs';

const run = promisify(execFile);
const OLLAMA_PORT = 11434;
const axeCounts = {};

async function look(session, view) {
  await afterPaint(session);
  await screenshot(`local-models-${view}.png`);
  const { counts, blocking } = await axeCheck(session, view);
  axeCounts[view] = counts;
  assert.deepEqual(blocking, [], `axe-core: serious or critical findings in ${view}`);
}

// A launch that opens signed in on the terminal page.
async function launchSignedIn(options) {
  const app = await launch(options);
  await app.session.setTimeouts({ script: 20000 });
  await app.session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
  return app;
}

const pullsOf = async (log, since = 0) =>
  (await ollamaRequests(log)).filter((r) => r.method === 'POST' && r.path === '/api/pull' && r.at >= since);

test('the app’s own model server: first-run download, pause across a relaunch, two failed attempts, ready', async () => {
  const bundle = await makeBundle({ ollama: true });
  const home = await makeHome();
  const log = join(home, 'ollama.log');
  const faults = join(home, 'faults.json');
  const env = { FAKE_OLLAMA_LOG: log, FAKE_OLLAMA_FAULTS: faults, FAKE_OLLAMA_PULL_RATE: '60e6' };
  await signInBeforeLaunch({ home, binary: bundle.binary, env });
  let app = await launchSignedIn({ home, binary: bundle.binary, env });
  try {
    const { session } = app;

    // Banner and model segment show the download's progress.
    const downloading = await waitForChrome(session, (s) => /^Downloading Qwen3 4B: \d+MB of 2\.5GB$/.test(s.banner ?? ''),
      { what: 'the banner with the download progress' });
    assert.equal(downloading.bannerButton, 'Pause');
    assert.match(downloading.segments.model.label, /^Downloading model \d+%$/);
    assert.equal(downloading.segments.model.detail, 'You can keep working; nothing waits on it.');
    // The test's private network namespace has no network: the page is offline, which outranks.
    assert.equal(downloading.summary, downloading.online ? downloading.segments.model.label : 'Offline');
    await openStatusDetails(session);
    await look(session, 'terminal-first-run-downloading');
    await openStatusDetails(session, false);

    // The Local models page: the rows, the queue line and the active download.
    await go(session, '/dashboard/offline-work');
    const page = await waitForChrome(session, (s) => s.pageState === 'ready' && /^\d+%$/.test(s.models['qwen3:4b']?.chip ?? ''),
      { what: 'the Local models page' });
    assert.equal(page.badge, 'Running on this computer Ollama in this app 0.0.0-fake');
    assert.deepEqual(Object.fromEntries(Object.entries(page.models).map(([id, m]) => [id, m.chip === 'Queued' ? 'Queued' : m.action])), {
      'qwen3:4b': 'Pause', 'qwen2.5-coder:7b': 'Queued', 'deepseek-r1:8b': 'Queued', 'nomic-embed-text': 'Queued',
    });
    assert.equal(page.queue, 'Downloading in the background — 12.7GB to go. Nothing else in the app waits on it.');
    await look(session, 'page-downloading');

    // Pause everything.
    assert.equal(await press(session, '.queue', 'Pause'), true);
    const paused = await waitForChrome(session, (s) => s.bannerStatus === 'paused', { what: 'the paused banner' });
    assert.match(paused.banner, /^Qwen3 4B download paused at \d+%$/);
    assert.equal(paused.bannerButton, 'Resume');
    assert.equal(paused.segments.model.label, 'Model download paused');
    assert.match(paused.queue, /^Background downloads paused — 12\.7GB still to fetch\.$/);
    await look(session, 'page-paused');
    await app.stop();

    // Relaunched: still paused, nothing downloads.
    const relaunched = Date.now();
    app = await launchSignedIn({ home, binary: bundle.binary, env: { ...env, FAKE_OLLAMA_PULL_RATE: '400e6' } });
    await sleep(3000);
    assert.equal((await app.session.execute(chromeSnapshot)).banner, null);
    await go(app.session, '/dashboard/offline-work');
    const still = await waitForChrome(app.session, (s) => s.pageState === 'ready' && s.queue !== null, { what: 'the page after the relaunch' });
    assert.equal(still.queue, 'Background downloads paused — 12.7GB still to fetch.');
    assert.equal(still.queueButton, 'Resume');
    assert.deepEqual(await pullsOf(log, relaunched), []);

    // Two failed attempts: the banner names the next one, and the retries keep their delays.
    await writeFile(faults, JSON.stringify([1, 2].map(() => ({ kind: 'error', model: 'qwen3:4b', after_bytes: 50e6, message: 'max retries exceeded: unexpected EOF' }))));
    const asked = Date.now();
    assert.equal(await press(app.session, '[data-model="qwen3:4b"]', 'Get it now'), true);
    const retrying = await waitForChrome(app.session, (s) => /attempt 3/.test(s.banner ?? ''), { what: 'the third attempt to be announced' });
    assert.equal(retrying.banner, 'Qwen3 4B download interrupted (max retries exceeded: unexpected EOF); retrying automatically (attempt 3)');
    assert.equal(retrying.models['qwen3:4b'].chip, 'Retrying');
    await look(app.session, 'page-retrying');
    const ready = await waitForChrome(app.session, (s) => s.models['qwen3:4b']?.chip === 'Ready', { timeoutMs: 40000, what: 'the model to be ready' });
    assert.equal(ready.banner, null);
    assert.equal(ready.segments.model.label, 'Model ready');
    const attempts = (await pullsOf(log, asked)).map((r) => r.at);
    assert.equal(attempts.length, 3);
    assert.ok(attempts[1] - attempts[0] >= 2000, `second attempt ${attempts[1] - attempts[0]} ms after the first`);
    assert.ok(attempts[2] - attempts[1] >= 5000, `third attempt ${attempts[2] - attempts[1]} ms after the second`);

    // Resume the rest: the paused mark goes and the next model downloads.
    assert.equal(await press(app.session, '.queue', 'Resume'), true);
    const resumed = await waitForChrome(app.session, (s) => /^\d+%$/.test(s.models['qwen2.5-coder:7b']?.chip ?? ''), { what: 'the next download' });
    assert.match(resumed.queue, /^Downloading in the background — 10\.2GB to go\. You can work with qwen3:4b while it runs\.$/);
    await openStatusDetails(app.session);
    await look(app.session, 'page-ready-and-resumed');
  } finally {
    await app.stop();
    await bundle.remove();
  }
  console.log(`axe-core findings per view (critical/serious/moderate/minor): ${JSON.stringify(axeCounts)}`);
});

test('the user’s own Ollama: nothing downloads unasked; the status bar while hidden and while the console is down', async () => {
  const state = await mkdtemp(join(tmpdir(), 'cv-e2e-ollama-'));
  const log = join(state, 'requests.log');
  const ollama = spawn(join(repoRoot, 'tests/fakes/ollama/ollama'), ['serve'], {
    env: { ...process.env, OLLAMA_HOST: `127.0.0.1:${OLLAMA_PORT}`, OLLAMA_MODELS: state, OLLAMA_ORIGINS: 'corvantine-app://*', FAKE_OLLAMA_LOG: log, FAKE_OLLAMA_PULL_RATE: '400e6' },
    stdio: 'ignore',
  });
  await waitUntil(() => fetch(`http://127.0.0.1:${OLLAMA_PORT}/api/version`).then((r) => r.ok, () => false), 10000, 'the user’s Ollama');
  const bundle = await makeBundle();
  const home = await makeHome();
  await signInBeforeLaunch({ home, binary: bundle.binary });
  const app = await launchSignedIn({ binary: bundle.binary, home });
  try {
    const { session } = app;
    await go(session, '/dashboard/offline-work');
    const page = await waitForChrome(session, (s) => s.pageState === 'ready' && s.queue !== null, { what: 'the Local models page' });
    assert.equal(page.badge, 'Running on this computer your own Ollama 0.0.0-fake');
    assert.equal(page.queue, '12.7GB not on this computer yet. Nothing downloads into your own Ollama unless you say so.');
    assert.equal(page.queueButton, 'Get the rest (12.7GB)');
    assert.deepEqual(Object.values(page.models).map((m) => [m.chip, m.action]), Array(4).fill(['Queued', 'Get it now']));
    assert.equal(page.banner, null);
    await sleep(2000);
    assert.deepEqual(await pullsOf(log), []);
    await look(session, 'own-ollama-nothing-downloads');

    // A typed name reaches Ollama as a name; Ollama's own refusal is shown as text.
    await session.execute("document.querySelector('#add-model-name').value = '';");
    assert.equal(await press(session, '.add', 'Add'), true);
    await waitForChrome(session, (s) => s.addResult === 'Type a model name, the way ollama.com writes it.', { what: 'the empty-name message' });
    await session.execute(`const input = document.querySelector('#add-model-name');
      input.value = arguments[0]; input.dispatchEvent(new Event('input')); return true;`, 'no-such-model:1b');
    assert.equal(await press(session, '.add', 'Add'), true);
    await waitForChrome(session, (s) => s.addResult === 'no-such-model:1b: pull model manifest: file does not exist', { what: 'the refusal' });

    assert.equal(await press(session, '[data-model="nomic-embed-text"]', 'Get it now'), true);
    const got = await waitForChrome(session, (s) => s.models['nomic-embed-text'].chip === 'Ready', { what: 'the pulled model' });
    assert.equal(got.queue, '12.4GB not on this computer yet. Nothing downloads into your own Ollama unless you say so.');
    assert.deepEqual((await pullsOf(log)).length, 2);
    await look(session, 'own-ollama-after-get-it-now');

    // Hidden window: no health polls; visible again: one at once.
    await go(session, '/orchestrators/terminal');
    await waitForChrome(session, (s) => s.segments.local?.label === 'Local service', { what: 'the local segment' });
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
    const windowId = stdout.trim().split('\n')[0];
    await run('xdotool', ['windowunmap', '--sync', windowId]);
    await session.waitFor("return document.visibilityState === 'hidden'", { timeoutMs: 10000 });
    const healthPolls = async () => (await consoleRequests(home)).filter((r) => r.path === '/api/app/health').length;
    const before = await healthPolls();
    await sleep(33000);
    assert.equal(await healthPolls(), before, 'no health poll while the window is hidden');
    await run('xdotool', ['windowmap', '--sync', windowId]);
    await waitUntil(async () => (await healthPolls()) === before + 1, 5000, 'a health poll once visible');

    // The console killed: the local segment and the summary say so, until the shell restarts it.
    const { console: consolePids } = await serviceProcesses(app.appPid);
    assert.equal(consolePids.length, 1);
    process.kill(consolePids[0], 'SIGKILL');
    const stopped = await waitForChrome(session, (s) => s.summary === 'Local service stopped', { timeoutMs: 10000, what: 'the stopped console' });
    await openStatusDetails(session);
    await afterPaint(session);
    await screenshot('local-models-console-stopped.png');
    assert.equal(stopped.segments.local.label, 'Local service stopped');
    assert.equal(stopped.live, 'Local service stopped');
    assert.equal(stopped.segments.model.label, 'Model unavailable');
    const back = await waitForChrome(session, (s) => s.segments.local.label === 'Local service', { timeoutMs: 30000, what: 'the restarted console' });
    assert.notEqual(back.summary, 'Local service stopped');
    await look(session, 'terminal-console-back');
  } finally {
    await app.stop();
    ollama.kill('SIGKILL');
    await bundle.remove();
    await rm(state, { recursive: true, force: true });
  }
  console.log(`axe-core findings per view (critical/serious/moderate/minor): ${JSON.stringify(axeCounts)}`);
});
