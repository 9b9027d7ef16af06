// The console and the model server as the page and the machine see them: the page is handed the
// console's port and secret, the console is restarted when it dies and given up on when it cannot
// run, and quitting takes the shell's own services with it but leaves an adopted Ollama alone.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  alive, launch, makeHome, quitThroughDBus, repoRoot, shellBinary, sleep, startedOn, userEnv, waitUntil,
} from '../lib/app.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import {
  consoleLogText, consoleRequests, localRecord, pageEvents, recordPageEvents, serviceProcesses, shellLog,
  waitForPageEvent,
} from '../lib/observe.mjs';

const LOCAL_EVENTS = ['corvantine-local-ready', 'corvantine-local-down'];
const OLLAMA_PORT = 11434;

// A console call made through the page's own routing; gives the status and body.
const pageCall = `
  const done = arguments[arguments.length - 1];
  window.__corvantineAppNet.fetch(arguments[0])
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ error: String(e) }));`;

async function ollamaAnswers(port) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/api/version`, { signal: AbortSignal.timeout(1000) });
    return r.ok;
  } catch {
    return false;
  }
}

// The fake model server, started the way a user's own Ollama would be: already running.
async function startOwnOllama() {
  const child = spawn(`${repoRoot}/tests/fakes/ollama/ollama`, ['serve'], {
    env: { ...process.env, OLLAMA_HOST: `127.0.0.1:${OLLAMA_PORT}` },
    stdio: 'ignore',
  });
  await waitUntil(() => ollamaAnswers(OLLAMA_PORT), 10000, 'the running Ollama');
  return child;
}

// Whether any program listens on 127.0.0.1:`port` (from /proc/net/tcp).
async function portListening(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const table = await readFile('/proc/net/tcp', 'utf8').catch(() => '');
  return table.split('\n').some((line) => {
    const fields = line.trim().split(/\s+/);
    return fields[1] === local && fields[3] === '0A';
  });
}

// Notes whether any program listens on 127.0.0.1:`port` while it watches.
function watchListeners(port) {
  let seen = false;
  const timer = setInterval(async () => {
    seen ||= await portListening(port);
  }, 100);
  return { seen: () => seen, stop: () => clearInterval(timer) };
}

async function requirePortFree() {
  assert.equal(await ollamaAnswers(OLLAMA_PORT), false,
    `something on this machine already answers on 127.0.0.1:${OLLAMA_PORT}; these cases need that port`);
}

test('the page gets the record, calls the console with the secret, and follows a restart', async () => {
  await requirePortFree();
  const bundle = await makeBundle({ ollama: true });
  const app = await launch({ binary: bundle.binary });
  try {
    const { session, home } = app;
    await session.setTimeouts({ script: 15000 });
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const record = await localRecord(session);
    assert.equal(record.ready, true);
    assert.ok(record.port >= 7878 && record.port <= 7927, `port ${record.port}`);
    assert.match(record.secret, /^[0-9a-f]{64}$/);
    assert.deepEqual(record.ollama, { adopted: false, baseUrl: `http://127.0.0.1:${OLLAMA_PORT}`, embedded: true });
    assert.equal(typeof record.native_updater, 'boolean');

    const health = await session.executeAsync(pageCall, '/api/app/health');
    assert.equal(health.status, 200, JSON.stringify(health));
    // The console was told where the shell's own model server is.
    assert.equal(health.body.ollama.reachable, true);
    assert.equal(health.body.ollama.version, '0.0.0-fake');
    // The console writes a request's line once the answer has gone, so the page may see the
    // answer first.
    const authorisedHealth = async () => (await consoleRequests(home))
      .filter((r) => r.path === '/api/app/health' && r.access === 'authorised' && r.status === 200).length;
    await waitUntil(async () => (await authorisedHealth()) >= 1, 5000, 'the health call in the console log');

    // Killed from outside: reported, restarted on the same port with the same secret, announced.
    await recordPageEvents(session, LOCAL_EVENTS);
    const before = await serviceProcesses(app.appPid);
    assert.equal(before.console.length, 1, JSON.stringify(before));
    process.kill(before.console[0], 'SIGKILL');
    const down = await waitForPageEvent(session, (e) => e.type === 'corvantine-local-down', { timeoutMs: 6000 });
    assert.deepEqual(down.detail, { reason: 'stopped' });
    const ready = await waitForPageEvent(session, (e) => e.type === 'corvantine-local-ready', { timeoutMs: 15000 });
    assert.deepEqual(ready.detail, record);
    assert.ok(ready.at - down.at >= 1500, `restarted ${ready.at - down.at} ms after the outage was reported`);
    assert.deepEqual(await session.execute('return window.__corvantineLocal'), record);
    const after = await serviceProcesses(app.appPid);
    assert.equal(after.console.length, 1);
    assert.notEqual(after.console[0], before.console[0]);

    // The new console knows the same secret.
    const again = await session.executeAsync(pageCall, '/api/app/health');
    assert.equal(again.status, 200, JSON.stringify(again));
    await waitUntil(async () => (await authorisedHealth()) >= 2, 5000, 'the second health call in the console log');
    assert.equal(await authorisedHealth(), 2);
    assert.deepEqual(await shellLog(home, 'sidecar'), ['local service stopped', 'local service restarted']);
    assert.ok(!(await consoleLogText(home)).includes(record.secret), 'the secret is in the console log');
  } finally {
    await app.stop();
    await bundle.remove();
  }
});

test('a console that exits at every start is restarted twice, then given up on', async (t) => {
  const bundle = await makeBundle({ console: 'exits' });
  const app = await launch({ binary: bundle.binary });
  let listeners = null;
  try {
    const { session, home } = app;
    await waitUntil(async () => (await bundle.consoleStarts()).length > 0, 10000, 'the first start');
    // The console never listens, so whatever listens on its port is another program (on a shared
    // machine, another shell picks from the same ports) and would pass for a restarted console.
    listeners = watchListeners((await bundle.consoleStarts())[0].port);
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await recordPageEvents(session, LOCAL_EVENTS);
    // First start, then a restart 1.5 s after the stop was reported and another 8 s after that;
    // each restart waits 20 s for a port that never opens.
    const late = await waitUntil(async () => (await shellLog(home, 'sidecar')).includes('local service gave_up'),
      70000, 'gave_up').then(() => null, (err) => err);
    await sleep(4500); // two more polls of the supervisor
    if (listeners.seen()) {
      t.skip('another program listened on the console\'s port meanwhile; nothing to conclude');
      return;
    }
    if (late) throw late;
    const gaveUp = await waitForPageEvent(session, (e) => e.detail?.reason === 'gave_up', { timeoutMs: 5000 });
    const starts = await bundle.consoleStarts();
    assert.equal(starts.length, 3, `console starts: ${JSON.stringify(starts)}`);
    assert.ok(starts.every((s) => s.port === starts[0].port), 'the same port every time');
    assert.ok(starts[2].at - starts[1].at >= 8000, `second restart ${starts[2].at - starts[1].at} ms after the first`);
    assert.deepEqual(await shellLog(home, 'sidecar'), ['local service stopped', 'local service gave_up']);
    // The page listened through both restarts: no ready event, and nothing after giving up.
    const events = await pageEvents(session);
    assert.ok(events.every((e) => e.type === 'corvantine-local-down'), JSON.stringify(events));
    assert.deepEqual(events.at(-1), gaveUp);
    assert.equal(events.filter((e) => e.detail.reason === 'gave_up').length, 1);
    assert.equal(await session.execute('return window.__corvantineLocal ?? null'), null);
  } finally {
    listeners?.stop();
    await app.stop();
    await bundle.remove();
  }
});

const QUIT_CASES = [
  { name: 'its own Ollama', running: false, ollama: { adopted: false, embedded: true } },
  { name: 'an Ollama that was already running', running: true, ollama: { adopted: true, embedded: false } },
];

for (const c of QUIT_CASES) {
  test(`quitting with ${c.name} leaves no Node or Ollama of the launch behind`, async () => {
    await requirePortFree();
    const own = c.running ? await startOwnOllama() : null;
    const bundle = await makeBundle({ ollama: true });
    const app = await launch({ binary: bundle.binary });
    try {
      const record = await localRecord(app.session, 30000);
      assert.deepEqual(record.ollama, { ...c.ollama, baseUrl: `http://127.0.0.1:${OLLAMA_PORT}` });
      const services = await serviceProcesses(app.appPid);
      assert.equal(services.console.length, 1, JSON.stringify(services));
      assert.equal(services.ollama.length, c.running ? 0 : 1, JSON.stringify(services));

      await app.stop();
      await waitUntil(async () => !(await alive(app.appPid)), 10000, 'the shell to end');
      for (const pid of [...services.console, ...services.ollama]) {
        await waitUntil(async () => !(await alive(pid)), 5000, `process ${pid} to end`);
      }
      assert.equal(await ollamaAnswers(OLLAMA_PORT), c.running);
      if (own) assert.ok(await alive(own.pid), 'the adopted Ollama was stopped');
    } finally {
      await app.stop();
      own?.kill('SIGKILL');
      await bundle.remove();
    }
  });
}

// However the shell ends, every console it started ends with it: the first one and one the
// supervisor started after the first was killed.
const END_CASES = [
  { name: 'SIGTERM', end: (app) => process.kill(app.appPid, 'SIGTERM') },
  { name: 'SIGINT', end: (app) => process.kill(app.appPid, 'SIGINT') },
  { name: 'the Quit action', end: () => quitThroughDBus() },
  { name: 'a crash (SIGKILL)', end: (app) => process.kill(app.appPid, 'SIGKILL') },
];

for (const c of END_CASES) {
  test(`a restarted console ends with the shell on ${c.name}`, async () => {
    const app = await launch();
    try {
      const record = await localRecord(app.session, 30000);
      const first = await serviceProcesses(app.appPid);
      assert.equal(first.console.length, 1, JSON.stringify(first));
      process.kill(first.console[0], 'SIGKILL');
      let restarted = [];
      await waitUntil(async () => {
        restarted = (await serviceProcesses(app.appPid)).console.filter((pid) => pid !== first.console[0]);
        return restarted.length === 1 && (await portListening(record.port));
      }, 20000, 'the console to be restarted');

      await c.end(app);
      await waitUntil(async () => !(await alive(app.appPid)), 10000, 'the shell to end');
      for (const pid of restarted) {
        await waitUntil(async () => !(await alive(pid)), 5000, `the restarted console ${pid} to end`);
      }
      await waitUntil(async () => !(await portListening(record.port)), 5000, `port ${record.port} to be free`);
    } finally {
      await app.stop();
    }
  });
}

// The hardest case for a console to notice the end: Node behind a wrapper that does not exec
// it (so the shell's own child is the wrapper), and a starter that never reaps the shell (so
// its process id stays taken by a zombie).
test('a restarted console behind a Node wrapper ends with a shell nobody reaps', async (t) => {
  const home = await makeHome();
  await mkdir(join(home, 'bin'));
  const wrapper = join(home, 'bin', 'node');
  await writeFile(wrapper, `#!/bin/sh\n"${process.execPath}" "$@"\n`);
  await chmod(wrapper, 0o755);
  const starter = spawn('/bin/sh', ['-c', '"$0" & echo $!; exec sleep 600', shellBinary], {
    env: userEnv(home, { PATH: `${join(home, 'bin')}:${process.env.PATH}` }),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  t.after(() => starter.kill('SIGKILL'));
  const shellPid = Number((await new Promise((r) => starter.stdout.once('data', r))).toString().trim());
  const consoles = async () => (await serviceProcesses(shellPid)).console;
  let first = [];
  await waitUntil(async () => (first = await consoles()).length === 2, 30000, 'the wrapper and its console');
  const port = Number((await readFile(`/proc/${first.at(-1)}/cmdline`, 'utf8')).split('\0').at(-2));
  await waitUntil(() => portListening(port), 30000, 'the console to listen');

  for (const pid of first) process.kill(pid, 'SIGKILL');
  let restarted = [];
  await waitUntil(async () => {
    restarted = (await consoles()).filter((pid) => !first.includes(pid));
    return restarted.length === 2 && (await portListening(port));
  }, 20000, 'the console to be restarted');
  t.after(() => restarted.forEach((pid) => { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }));

  process.kill(shellPid, 'SIGTERM');
  await waitUntil(async () => !(await alive(shellPid)), 10000, 'the shell to end');
  for (const pid of restarted) {
    await waitUntil(async () => !(await alive(pid)), 5000, `the restarted console ${pid} to end`);
  }
  assert.equal(await portListening(port), false);
});
