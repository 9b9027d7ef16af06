// The readiness hand-off: from the console's first accepted connection (the shell's readiness
// probe) to the "corvantine-local-ready" event in the page, over fresh launches of the real shell.
// Run inside Xvfb and a private D-Bus session (see run-all.sh).
//
//   node ready-handoff-bench.mjs [RUNS]

import { readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { launch, makeHome, startedOn, waitUntil } from '../e2e/lib/app.mjs';
import { percentile } from './stats.mjs';

const runs = Number(process.argv[2] ?? '20');
const preload = new URL('./console-first-connection.mjs', import.meta.url).pathname;

async function measure() {
  const home = await makeHome();
  const gate = join(home, 'gate');
  const firstConnection = join(home, 'first-connection');
  const app = await launch({
    home,
    env: { NODE_OPTIONS: `--import=${preload}`, CV_BENCH_GATE: gate, CV_BENCH_FIRST_CONNECTION: firstConnection },
  });
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await session.execute(`window.addEventListener('corvantine-local-ready', () => {
      window.__benchReadyAt = Date.now(); }, { once: true });`);
    await writeFile(gate, '');
    const readyAt = await session.waitFor('return window.__benchReadyAt ?? 0', { timeoutMs: 20000, intervalMs: 20 });
    let acceptedAt = 0;
    await waitUntil(async () => (acceptedAt = Number(await readFile(firstConnection, 'utf8').catch(() => '0'))) > 0,
      5000, 'the first connection time');
    return readyAt - acceptedAt;
  } finally {
    await app.stop();
    await rm(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }).catch(() => {});
  }
}

const samples = [];
for (let i = 0; i < runs; i++) samples.push(await measure());
const sorted = [...samples].sort((a, b) => a - b);
console.log(`launches: ${runs}`);
console.log(`first accepted connection -> ready event: median ${percentile(sorted, 0.5).toFixed(1)} ms, ` +
  `p95 ${percentile(sorted, 0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (target p95 <= 250 ms)`);
console.log(`samples: ${samples.map((x) => x.toFixed(1)).join(' ')}`);
