// The page's own speed in the real window, read from `window.__corvantinePerf`: cold start
// ("shell mounted", ms after navigation start) of each launch's first document, and route
// transitions across the Go menu's targets for a signed-in user. Run inside Xvfb and a private
// D-Bus session (see run-all.sh).
//
//   node page-perf-bench.mjs [LAUNCHES] [ROUNDS]
//
// Signing in is out of reach here (the sign-in service is outside), so the bench stores what the
// sign-in client keeps after a sign-in: an unexpired session in local storage, with the seat
// cache and onboarding mark of an operator, then loads the terminal page again.

import { launch, startedOn } from '../e2e/lib/app.mjs';
import { percentile } from './stats.mjs';

const [launches = 5, rounds = 5] = process.argv.slice(2).map(Number);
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

const goAndWait = `
  const [to, count] = arguments;
  const done = arguments[arguments.length - 1];
  window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to } }));
  const check = () => location.pathname === to && window.__corvantinePerf.samples('routeTransition').length > count
    ? done(true) : setTimeout(check, 5);
  check();`;

async function oneLaunch() {
  const app = await launch();
  try {
    const { session } = app;
    await session.setTimeouts({ script: 15000 });
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const coldStart = await session.execute("return window.__corvantinePerf.samples('coldStart')[0].ms");
    await session.execute(signIn, USER_ID);
    await session.navigate('corvantine-app://localhost/orchestrators/terminal');
    await session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
    const signedInStart = await session.execute("return window.__corvantinePerf.samples('coldStart')[0].ms");
    for (let round = 0; round < rounds; round++) {
      for (const to of GO_TARGETS) {
        const count = await session.execute("return window.__corvantinePerf.samples('routeTransition').length");
        await session.executeAsync(goAndWait, to, count);
      }
    }
    const transitions = await session.execute("return window.__corvantinePerf.samples('routeTransition')");
    return { coldStart, signedInStart, transitions };
  } finally {
    await app.stop();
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
