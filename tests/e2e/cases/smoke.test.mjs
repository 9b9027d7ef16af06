// The shell starts, shows the terminal page from its own assets, titles its window with the build
// label, and quits cleanly leaving nothing behind.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  descendants, launch, launchDirect, makeHome, quitThroughDBus, screenshot, waitForWindow,
  waitUntil, alive,
} from '../lib/app.mjs';

test('the main window shows the terminal page from the asset table', async () => {
  const app = await launch();
  try {
    const { session } = app;
    // The first page is the terminal; a signed-out user is then routed to the connect page, which
    // names the terminal as where to go next.
    const state = await session.waitFor(
      `const perf = window.__corvantinePerf;
       return perf && perf.samples('coldStart').length > 0 && document.querySelector('[data-corvantine-drag-region]')
         ? { origin: location.origin, path: location.pathname + location.search,
             bridge: typeof window.__corvantineBridge?.invoke } : null`, { timeoutMs: 30000 });
    assert.equal(state.origin, 'corvantine-app://localhost');
    assert.equal(state.bridge, 'function');
    assert.ok(['/orchestrators/terminal', '/desktop-connect?next=%2Forchestrators%2Fterminal'].includes(state.path),
      state.path);
    const title = await waitForWindow();
    assert.match(title, /^Corvantine · (dev|[0-9a-f]{1,9})$/);
    const path = await screenshot('smoke-window.png');
    console.log(`screenshot: ${path}`);
  } finally {
    await app.stop();
  }
});

test('quitting ends the process with status 0 and leaves no child behind', async () => {
  const home = await makeHome();
  const run = launchDirect({ home });
  await waitForWindow();
  const children = await descendants(run.child.pid);
  assert.ok(children.length > 0, 'the web view runs helper processes while the window is open');
  await quitThroughDBus();
  const { code, signal } = await run.exited;
  assert.equal(signal, null);
  assert.equal(code, 0, run.stderr());
  await waitUntil(async () => {
    const left = await Promise.all(children.map(alive));
    return left.every((x) => !x);
  }, 10000, 'the shell\'s children to end');
});
