// The agent views' speed in the real window. Run inside Xvfb and a private D-Bus session, in a
// private network namespace (the fake model server takes Ollama's port):
//
//   node agent-activity-bench.mjs [CARD_ROUNDS]
//
// 1. A burst of 5,000 stream events in one second, served by this script's own event stream,
//    to which the page's stream moves when the ready event names its port: how often the page
//    applied them (the store times each flush in `window.__corvantinePerf` as "agentFlush"), the
//    longest frame during the burst, the events kept, and whether the stream is closed once the
//    terminal page is left. Then route transitions with the full list (target p95 <= 100 ms).
// 2. The review card of a real held write whose changed block is 1,500 lines with 300 of them
//    changed, built in the real window ("reviewCard" samples; target < 50 ms).

import { execFile } from 'node:child_process';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { launch, startedOn, waitUntil } from '../e2e/lib/app.mjs';
import { makeBundle } from '../e2e/lib/bundle.mjs';
import { goAndWait } from './page-scripts.mjs';
import { percentile } from './stats.mjs';

const run = promisify(execFile);
const [cardRounds = 10] = process.argv.slice(2).map(Number);
const BURST = 5000;
const USER_ID = 'bench-user';

const signIn = `
  const [userId, repo] = arguments;
  const now = Date.now();
  localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
    access_token: 'bench-access-token', token_type: 'bearer', expires_in: 3600,
    expires_at: Math.floor(now / 1000) + 3600, refresh_token: 'bench-refresh-token',
    user: { id: userId, email: 'bench@example.invalid' },
  }));
  localStorage.setItem('corvantine:desktop-seats:v1:' + userId, JSON.stringify({ seats: ['operator'], at: now }));
  localStorage.setItem('corvantine:desktop-onboarded:v1:' + userId, '1');
  localStorage.setItem('corvantine:repo-folders:v1', JSON.stringify({ terminal: repo }));
  return true;`;

// A file of 1,500 lines and a proposal that changes every fifth one and adds a held secret.
function bigChange() {
  const before = Array.from({ length: 1500 }, (_, i) => `export const value${i} = ${i};`);
  const after = before.map((line, i) => (i % 5 === 2 ? `export const value${i} = ${i} * 2;` : line));
  after[751] = 'export const password = "bench-password-1234";';
  return { before: `${before.join('\n')}\n`, after: `${after.join('\n')}\n` };
}

// An event stream of our own, holding every page that connects.
async function burstServer() {
  const clients = new Set();
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    res.write(': open\n\n');
    clients.add(res);
    req.on('close', () => clients.delete(res));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    clients,
    async burst() {
      const started = Date.now();
      for (let slice = 0; slice < 100; slice++) {
        let chunk = '';
        for (let i = 0; i < BURST / 100; i++) {
          const n = slice * (BURST / 100) + i;
          const event = n % 50 === 0
            ? { type: 'run_held', run_id: `run_${n % 40}`, held_id: `held_${n}`, kind: 'write', path: `src/f${n}.js`, refusals: ['hardcoded_credential'] }
            : { type: 'write_applied', run_id: `run_${n % 40}`, step: n, path: `src/f${n}.js`, diff: { lines_added: 3, lines_removed: 1 } };
          chunk += `data: ${JSON.stringify({ at: new Date().toISOString(), ...event })}\n\n`;
        }
        for (const res of clients) res.write(chunk);
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, started + (slice + 1) * 10 - Date.now())));
      }
      return Date.now() - started;
    },
    close: () => new Promise((resolve) => { for (const res of clients) res.destroy(); server.close(resolve); }),
  };
}

const root = await mkdtemp(join(tmpdir(), 'cv-bench-agents-'));
const repo = join(root, 'repo');
await run('git', ['init', '-q', repo]);
const { before, after } = bigChange();
await writeFile(join(repo, 'big.js'), before);
const replies = join(root, 'replies.json');
await writeFile(replies, JSON.stringify([JSON.stringify({ action: 'write', path: 'big.js', content: after })]));

const bundle = await makeBundle({ ollama: true });
const app = await launch({ binary: bundle.binary, env: { FAKE_OLLAMA_REPLIES: replies } });
const events = await burstServer();
try {
  const { session } = app;
  await session.setTimeouts({ script: 30000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await session.execute(signIn, USER_ID, repo);
  // Within the page, as the Go menu moves it, so the page keeps its local record.
  await session.waitFor('return window.__corvantineLocal ?? null', { timeoutMs: 20000 });
  await session.execute(`window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to: '/orchestrators/terminal' } })); return true;`);
  await session.waitFor('return !!document.querySelector(".agents-toggle")', { timeoutMs: 30000 });

  // The review card of a real hold.
  await session.execute(`
    const box = document.querySelector('#composer-input');
    box.value = 'Double the values'; box.dispatchEvent(new Event('input'));
    document.querySelector('form.composer').requestSubmit(); return true;`);
  await session.waitFor(`return [...document.querySelectorAll('.terminal-agents button')].some((b) => b.textContent.startsWith('Pathways'))`, { timeoutMs: 30000 });
  for (let round = 0; round < cardRounds; round++) {
    await session.execute(`[...document.querySelectorAll('.terminal-agents button')].find((b) => b.textContent.startsWith('Pathways')).click(); return true;`);
    await session.waitFor(`return window.__corvantinePerf.samples('reviewCard').length > ${round} && !!document.querySelector('[role="dialog"] .diff-view')`, { timeoutMs: 15000 });
    await session.execute(`document.querySelector('[role="dialog"] .pathways-head button').click(); return true;`);
  }
  const cardMs = (await session.execute("return window.__corvantinePerf.samples('reviewCard').map((s) => s.ms)")).sort((a, b) => a - b);

  // The window's own frame rate, idle, for comparison.
  const idleFrames = (await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const frames = [];
    let last = performance.now();
    const started = last;
    const tick = (t) => { frames.push(t - last); last = t; if (t - started < 1000) requestAnimationFrame(tick); else done(frames); };
    requestAnimationFrame(tick);`)).sort((a, b) => a - b);

  // The burst.
  const record = await session.execute('return window.__corvantineLocal');
  await session.execute(`
    const [record, port] = arguments;
    window.__corvantineLocal = { ...record, port };
    window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: window.__corvantineLocal }));
    window.__benchFrames = [];
    let last = performance.now();
    const tick = (t) => { window.__benchFrames.push(t - last); last = t; if (window.__benchFrames.length < 600) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    return true;`, record, events.port);
  await waitUntil(async () => events.clients.size === 1, 10000, 'the page to follow the bench stream');
  const flushesBefore = await session.execute("return window.__corvantinePerf.samples('agentFlush').length");
  const sentMs = await events.burst();
  await waitUntil(async () => (await session.execute(
    "return window.__corvantinePerf.samples('agentFlush').slice(arguments[0]).reduce((n, s) => n + Number(s.label), 0)", flushesBefore)) >= BURST, 15000, 'the burst to be applied');
  const burst = await session.execute(`
    const flushes = window.__corvantinePerf.samples('agentFlush').slice(arguments[0]);
    return { flushes: flushes.length, flushMs: flushes.map((s) => s.ms), frames: window.__benchFrames.slice() }`, flushesBefore);
  const flushMs = burst.flushMs.toSorted((a, b) => a - b);
  const frames = burst.frames.toSorted((a, b) => a - b);

  // Route transitions with the full list, then the stream closes with the terminal page.
  const targets = ['/dashboard/decisions', '/orchestrators/terminal', '/build', '/orchestrators/terminal'];
  for (let round = 0; round < 5; round++) {
    for (const to of targets) {
      const count = await session.execute("return window.__corvantinePerf.samples('routeTransition').length");
      await session.executeAsync(goAndWait, to, count);
    }
  }
  const moves = (await session.execute("return window.__corvantinePerf.samples('routeTransition')")).map((s) => s.ms).sort((a, b) => a - b);
  const count = await session.execute("return window.__corvantinePerf.samples('routeTransition').length");
  await session.executeAsync(goAndWait, '/dashboard/decisions', count);
  await waitUntil(async () => events.clients.size === 0, 5000, 'the stream to close after the terminal page');

  console.log(`burst: ${BURST} events sent in ${sentMs} ms; applied in ${burst.flushes} flushes ` +
    `(${(BURST / burst.flushes).toFixed(0)} events each on average); flush p95 ${percentile(flushMs, 0.95).toFixed(1)} ms, max ${flushMs.at(-1).toFixed(1)} ms`);
  console.log(`frames in one idle second before the burst: ${idleFrames.length}, p95 ${percentile(idleFrames, 0.95).toFixed(1)} ms`);
  console.log(`frames during the burst: ${frames.length}, p95 ${percentile(frames, 0.95).toFixed(1)} ms, longest ${frames.at(-1).toFixed(1)} ms`);
  console.log(`route transitions after the burst: ${moves.length}, p95 ${percentile(moves, 0.95)} ms, max ${moves.at(-1)} ms (target p95 <= 100 ms)`);
  console.log('stream after leaving the terminal page: closed (0 connections at the server)');
  console.log(`review card of a 1,500-line block with 300 changed lines: ${cardMs.length} builds, median ${percentile(cardMs, 0.5)} ms, ` +
    `p95 ${percentile(cardMs, 0.95)} ms, max ${cardMs.at(-1)} ms (target < 50 ms)`);
} finally {
  await events.close();
  await app.stop();
}
