// The page's own speed in the real window, read from `window.__corvantinePerf`: cold start
// ("shell mounted", ms after navigation start) of each launch's first document, and route
// transitions across the Go menu's targets for a signed-in user. Run inside Xvfb and a private
// D-Bus session (see run-all.sh).
//
//   node page-perf-bench.mjs [LAUNCHES] [ROUNDS] [--pull]
//
// With --pull the app's own model server is the fake Ollama, and the first-run download is a
// 5 GB pull sent as tens of thousands of progress lines while the rounds run; the rounds go on
// past ROUNDS until the pull has finished and a few rounds after it. The bench then also reports
// how often progress reached the DOM per animation frame (banner and status bar), and, as the
// lines arrive, the page's live JavaScript heap after a collection (see js-heap.mjs), the web
// process's resident memory and the page's element count, with the heap's and the memory's growth
// per 10,000 lines. To read the heap, every collection of the page is a full one that stops the
// page while it runs, so the route figures of --pull are, if anything, pessimistic.
//
// Signing in is out of reach here (the sign-in service is outside), so the bench stores what the
// sign-in client keeps after a sign-in: an unexpired session in local storage, with the seat
// cache and onboarding mark of an operator, then loads the terminal page again.

import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { descendants, launch, makeHome, startedOn } from '../e2e/lib/app.mjs';
import { makeBundle } from '../e2e/lib/bundle.mjs';
import { HEAP_ENV, liveHeapKiB } from './js-heap.mjs';
import { goAndWait } from './page-scripts.mjs';
import { median, percentile, slope } from './stats.mjs';

const pull = process.argv.includes('--pull');
const [launches = 5, rounds = 5] = process.argv.slice(2).filter((a) => !a.startsWith('--')).map(Number);
// The simulated pull: 5 GB at 125 MB/s, one progress line per 125 kB: 40000 lines in 40 s.
const PULL_BYTES = 5e9;
const LINE_BYTES = 125000;
const PULL_ENV = {
  FAKE_OLLAMA_PULL_RATE: '125e6', FAKE_OLLAMA_PULL_TICK_MS: '5', FAKE_OLLAMA_PULL_LINE_BYTES: String(LINE_BYTES),
};
// However slowly a loaded machine moves the pull along, the rounds stop here.
const MAX_PULL_ROUNDS = 400;
const WARM_UP_ROUNDS = 10;
// Rounds that go on once the pull has finished: what the heap does with no lines arriving.
const AFTER_PULL_ROUNDS = 5;
// WebKit refuses more than 100 history changes in 10 seconds, and the router then loads the
// target as a new document; a move is a replaceState and a pushState, so moves keep 250 ms apart
// (no hand on a menu is faster).
const MOVE_SPACING_MS = 250;

// Counts the progress updates that reach the DOM (the banner and the status bar's segments) per
// animation frame. A render that leaves the banner gone or in one of the download's own states
// (starting, paused, retrying, failed, ready) is a change of state, which the page shows at once;
// it is counted apart.
const watchDom = `
  let frame = 0;
  const seen = new Map();
  const dom = { updates: 0, stateChanges: 0, maxPerFrame: 0, frames: 0 };
  const ownStates = ['starting', 'paused', 'retrying', 'failed', 'ready'];
  const tick = () => { frame += 1; dom.frames = frame; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const observer = new MutationObserver(() => {
    const status = document.querySelector('.first-run')?.dataset.status;
    if (status === undefined || ownStates.includes(status)) {
      dom.stateChanges += 1;
      return;
    }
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

// The banner goes when the download is done.
const pullProgress = `
  const banner = document.querySelector('.first-run');
  const bar = banner?.querySelector('[role="progressbar"]');
  return { done: !banner, percent: bar ? Number(bar.getAttribute('aria-valuenow')) : null,
    elements: document.getElementsByTagName('*').length, dom: window.__benchDom };`;

// The shell's web process: { pid, rssMiB }, or null.
async function webProcess(appPid) {
  for (const pid of await descendants(appPid)) {
    const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (!cmd.includes('WebKitWebProcess')) continue;
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const kb = /VmRSS:\s+(\d+) kB/.exec(status);
    if (kb) return { pid, rssMiB: Number(kb[1]) / 1024 };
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
  const options = { home, binary: bundle.binary, env: { ...PULL_ENV, ...HEAP_ENV, FAKE_OLLAMA_REGISTRY: registry } };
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
    // Samples are kept as they come: a page lost mid-run (the shell reloads a crashed web process)
    // still leaves what was measured before, and the loss is reported.
    const transitions = [];
    let lost = null;
    let pulled = !pull;
    let afterPull = 0;
    const more = (round) => round < rounds || (pull && (!pulled || afterPull < AFTER_PULL_ROUNDS) && round < MAX_PULL_ROUNDS);
    for (let round = 0; more(round) && lost === null; round++) {
      try {
        for (const to of GO_TARGETS) {
          const started = Date.now();
          transitions.push(await session.executeAsync(goAndWait, to));
          await new Promise((r) => setTimeout(r, Math.max(0, MOVE_SPACING_MS - (Date.now() - started))));
        }
      } catch (error) {
        // A new web process means the old one ended and the shell loaded the page again.
        const before = memory.at(-1)?.pid;
        const after = (await webProcess(app.appPid))?.pid;
        // Where the window is now, and how it got there.
        await new Promise((r) => setTimeout(r, 3000));
        const now = await session.execute("return location.href + ' (' + performance.getEntriesByType('navigation')[0]?.type + ')'").catch((e) => e.message);
        lost = `round ${round + 1}: ${error.message} (web process ${before} then ${after}; the window shows ${now})`;
        break;
      }
      if (pull) {
        const heapKiB = await liveHeapKiB(session, app.driverLog);
        const progress = await session.execute(pullProgress);
        dom = progress.dom;
        if (pulled) afterPull += 1;
        pulled = progress.done;
        const lines = progress.done ? PULL_BYTES / LINE_BYTES
          : progress.percent === null ? null : Math.round((progress.percent / 100) * (PULL_BYTES / LINE_BYTES));
        const web = await webProcess(app.appPid);
        memory.push({ round: round + 1, lines, done: progress.done, heapKiB, elements: progress.elements, rssMiB: web?.rssMiB ?? null, pid: web?.pid });
      }
    }
    return { coldStart, signedInStart, transitions, memory, dom, lost, pulled };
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
const roundsRun = results.map((r) => r.transitions.length / GO_TARGETS.length).join(', ');
console.log(`launches: ${launches}; route transitions: ${moves.length} (rounds per launch: ${roundsRun}; a round moves to ${GO_TARGETS.join(', ')})`);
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
    console.log(`launch ${i + 1}: ${r.pulled ? 'the pull finished' : 'the pull did NOT finish'}; every 5th round, ` +
      'round: progress lines so far / live JS heap (KiB) / web process RSS (MiB) / elements in the page:');
    const shown = r.memory.filter((m, k) => k % 5 === 0 || k === r.memory.length - 1);
    console.log(`  ${shown.map((m) => `${m.round}: ${m.lines ?? '?'}/${m.heapKiB ?? '?'}/${m.rssMiB?.toFixed(1)}/${m.elements}`).join('  ')}`);
    // The first rounds load and compile every page of the round; growth after them is what the
    // lines (or anything else that accumulates) cost.
    const lineCount = PULL_BYTES / LINE_BYTES;
    const settled = r.memory.filter((m) => m.round > WARM_UP_ROUNDS && m.lines !== null);
    const during = settled.filter((m) => !m.done);
    const heap = settled.filter((m) => m.heapKiB !== null);
    // The rounds after the pull (no lines arriving) show what the page's own moves add meanwhile.
    const summary = (kib) => `${median(kib)} KiB (${kib.length} samples, ${Math.min(...kib)}–${Math.max(...kib)})`;
    const bins = [];
    for (let from = 0; from < lineCount; from += 1e4) {
      const own = heap.filter((m) => !m.done && m.lines >= from && m.lines < from + 1e4).map((m) => m.heapKiB);
      if (own.length) bins.push(`${from / 1e3}k–${(from + 1e4) / 1e3}k lines: ${summary(own)}`);
    }
    const after = heap.filter((m) => m.done).map((m) => m.heapKiB);
    if (after.length) bins.push(`after the pull: ${summary(after)}`);
    console.log(`launch ${i + 1}: live JS heap after round ${WARM_UP_ROUNDS}, median per 10,000 lines: ${bins.join('; ')}; ` +
      `${r.memory.filter((m) => m.heapKiB === null).length} rounds without a figure`);
    const rss = during.filter((m) => m.rssMiB !== null);
    console.log(`launch ${i + 1}: web process RSS against lines after round ${WARM_UP_ROUNDS} (for reference; WebKit's caches ` +
      `and allocator, not the page's state): ${(slope(rss.map((m) => [m.lines, m.rssMiB])) * 1e4).toFixed(2)} MiB per 10,000 lines ` +
      `over ${rss.length} samples; elements in the page ${Math.min(...r.memory.map((m) => m.elements))}` +
      `–${Math.max(...r.memory.map((m) => m.elements))}`);
    if (r.lost) console.log(`launch ${i + 1}: the page was lost at ${r.lost}`);
    console.log(`launch ${i + 1}: progress updates in the DOM (banner, status bar): ${r.dom.updates} over ${r.dom.frames} frames, ` +
      `at most ${r.dom.maxPerFrame} in one frame (target <= 1); the download's changes of state: ${r.dom.stateChanges}`);
  }
}
