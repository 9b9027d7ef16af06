// The page's own speed in the real window, read from `window.__corvantinePerf`: cold start
// ("shell mounted", ms after navigation start) of each launch's first document, and route
// transitions across the Go menu's targets for a signed-in user. Run inside Xvfb and a private
// D-Bus session (see run-all.sh).
//
//   node page-perf-bench.mjs [LAUNCHES] [ROUNDS] [--pull]
//
// With --pull the app's own model server is the fake Ollama, and the first-run download is a
// 5 GB pull sent as tens of thousands of progress lines while the rounds run. The bench then also
// reports how often progress reached the DOM per animation frame (banner and status bar) and the
// web process's resident memory as the lines arrive.
//
// Signing in is out of reach here (the sign-in service is outside), so the bench stores what the
// sign-in client keeps after a sign-in: an unexpired session in local storage, with the seat
// cache and onboarding mark of an operator, then loads the terminal page again.

import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { descendants, launch, makeHome, startedOn } from '../e2e/lib/app.mjs';
import { makeBundle } from '../e2e/lib/bundle.mjs';
import { goAndWait } from './page-scripts.mjs';
import { percentile } from './stats.mjs';

const pull = process.argv.includes('--pull');
const [launches = 5, rounds = 5] = process.argv.slice(2).filter((a) => !a.startsWith('--')).map(Number);
// The simulated pull: 5 GB at 125 MB/s, one progress line per 125 kB: 40000 lines in 40 s.
const PULL_BYTES = 5e9;
const LINE_BYTES = 125000;
const PULL_ENV = { FAKE_OLLAMA_PULL_RATE: '125e6', FAKE_OLLAMA_PULL_TICK_MS: '5', FAKE_OLLAMA_PULL_LINE_BYTES: String(LINE_BYTES) };

// Counts the progress updates that reach the DOM (the banner and the status bar's segments) per
// animation frame.
const watchDom = `
  let frame = 0;
  const seen = new Map();
  const dom = { updates: 0, maxPerFrame: 0, frames: 0 };
  const tick = () => { frame += 1; dom.frames = frame; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const observer = new MutationObserver(() => {
    dom.updates += 1;
    const n = (seen.get(frame) ?? 0) + 1;
    seen.set(frame, n);
    if (seen.size > 600) seen.delete(seen.keys().next().value);
    dom.maxPerFrame = Math.max(dom.maxPerFrame, n);
  });
  for (const el of document.querySelectorAll('.first-run, .status-bar .segments')) {
    // Text, the bar's value and its fill; not the links' active class, which follows the route.
    observer.observe(el, { subtree: true, childList: true, characterData: true, attributeFilter: ['aria-valuenow', 'style'] });
  }
  window.__benchDom = dom;
  return true;`;

const pullProgress = `
  const bar = document.querySelector('.first-run [role="progressbar"]');
  return { percent: bar ? Number(bar.getAttribute('aria-valuenow')) : null, dom: window.__benchDom };`;

async function webProcessRss(appPid) {
  for (const pid of await descendants(appPid)) {
    const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (!cmd.includes('WebKitWebProcess')) continue;
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const kb = /VmRSS:\s+(\d+) kB/.exec(status);
    if (kb) return Number(kb[1]) / 1024;
  }
  return null;
}
const GO_TARGETS = ['/dashboard/decisions', '/build', '/dashboard/offline-work', '/dashboard/settings'];
const USER_ID = '0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f';

const signIn = `
  const [userId] = arguments;
  const now = Date.now();
  localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
    access_token: 'bench-access-token', token_type: 'bearer', expires_in: 3600,
    expires_at: Math.floor(now / 1000) + 3600, refresh_token: 'bench-refresh-token',
    user: { id: userId, aud: 'authenticated', role: 'authenticated', email: 'bench@example.invalid' },
  }));
  localStorage.setItem('corvantine:desktop-seats:v1:' + userId, JSON.stringify({ seats: ['operator', 'marketplace'], at: now }));
  localStorage.setItem('corvantine:desktop-onboarded:v1:' + userId, '1');
  return true;`;

// A launch that shows the terminal page signed in; gives it with the cold start of the first
// (signed-out) document. With --pull the sign-in happens on a first launch that then quits, so
// the launch that is measured starts signed in and is handed the local record by the shell.
async function signedInLaunch() {
  if (!pull) {
    const app = await launch();
    const { session } = app;
    await session.setTimeouts({ script: 15000 });
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const coldStart = await session.execute("return window.__corvantinePerf.samples('coldStart')[0].ms");
    await session.execute(signIn, USER_ID);
    await session.navigate('corvantine-app://localhost/orchestrators/terminal');
    await session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
    return { app, coldStart, cleanup: async () => {} };
  }
  const bundle = await makeBundle({ ollama: true });
  const home = await makeHome();
  const registry = join(home, 'registry.json');
  await writeFile(registry, JSON.stringify({ 'qwen3:4b': PULL_BYTES }));
  const options = { home, binary: bundle.binary, env: { ...PULL_ENV, FAKE_OLLAMA_REGISTRY: registry } };
  const first = await launch(options);
  let coldStart;
  try {
    await first.session.setTimeouts({ script: 15000 });
    await first.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    coldStart = await first.session.execute("return window.__corvantinePerf.samples('coldStart')[0].ms");
    await first.session.execute(signIn, USER_ID);
  } finally {
    await first.stop();
  }
  const app = await launch(options);
  await app.session.setTimeouts({ script: 15000 });
  await app.session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
  return { app, coldStart, cleanup: () => bundle.remove() };
}

async function oneLaunch() {
  const { app, coldStart, cleanup } = await signedInLaunch();
  const memory = [];
  let dom = null;
  try {
    const { session } = app;
    const signedInStart = await session.execute("return window.__corvantinePerf.samples('coldStart')[0].ms");
    if (pull) {
      await session.waitFor("return document.querySelector('.first-run [role=\"progressbar\"]') !== null", { timeoutMs: 30000 });
      await session.execute(watchDom);
    }
    // Samples are read after every round: a page lost mid-run (the shell reloads a crashed web
    // process) still leaves what was measured before, and the loss is reported.
    let transitions = [];
    let lost = null;
    for (let round = 0; round < rounds && lost === null; round++) {
      try {
        for (const to of GO_TARGETS) {
          const count = await session.execute("return window.__corvantinePerf.samples('routeTransition').length");
          await session.executeAsync(goAndWait, to, count);
        }
        transitions = await session.execute("return window.__corvantinePerf.samples('routeTransition')");
      } catch (error) {
        lost = `round ${round + 1}: ${error.message}`;
        break;
      }
      if (pull) {
        const progress = await session.execute(pullProgress);
        dom = progress.dom;
        memory.push({ percent: progress.percent, rssMiB: await webProcessRss(app.appPid) });
      }
    }
    return { coldStart, signedInStart, transitions, memory, dom, lost };
  } finally {
    await app.stop();
    await cleanup();
  }
}

const results = [];
for (let i = 0; i < launches; i++) results.push(await oneLaunch());
const cold = results.map((r) => r.coldStart).sort((a, b) => a - b);
const warm = results.map((r) => r.signedInStart).sort((a, b) => a - b);
const moves = results.flatMap((r) => r.transitions);
const ms = moves.map((s) => s.ms).sort((a, b) => a - b);
console.log(`launches: ${launches}; route transitions: ${moves.length} (${rounds} rounds of ${GO_TARGETS.join(', ')} per launch)`);
console.log(`cold start, first document (signed out): median ${percentile(cold, 0.5)} ms, max ${cold.at(-1)} ms ` +
  `(target <= 600 ms; samples ${results.map((r) => r.coldStart).join(' ')})`);
console.log(`cold start, signed-in terminal page loaded again: median ${percentile(warm, 0.5)} ms, max ${warm.at(-1)} ms`);
console.log(`route transitions: p75 ${percentile(ms, 0.75)} ms, p95 ${percentile(ms, 0.95)} ms, max ${ms.at(-1)} ms (target p95 <= 100 ms)`);
for (const to of GO_TARGETS) {
  const own = moves.filter((s) => s.label === to).map((s) => s.ms).sort((a, b) => a - b);
  console.log(`  ${to}: ${own.length} moves, p95 ${percentile(own, 0.95)} ms, max ${own.at(-1)} ms`);
}
if (pull) {
  for (const [i, r] of results.entries()) {
    const lines = r.memory.filter((m) => m.percent !== null).map((m) => Math.round((m.percent / 100) * (PULL_BYTES / LINE_BYTES)));
    console.log(`launch ${i + 1}: progress lines so far / web process RSS (MiB): ` +
      r.memory.map((m, k) => `${lines[k] ?? 'done'}/${m.rssMiB?.toFixed(1)}`).join(' '));
    if (r.lost) console.log(`launch ${i + 1}: the page was lost at ${r.lost}`);
    console.log(`launch ${i + 1}: progress updates in the DOM (banner, status bar): ${r.dom.updates} over ${r.dom.frames} frames, ` +
      `at most ${r.dom.maxPerFrame} in one frame (target <= 1)`);
  }
}
