// The shell starts, shows the terminal page from its own assets, titles its window with the build
// label, loads its page again when the web process dies, and quits cleanly leaving nothing
// behind.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  alive, descendants, launch, launchDirect, makeHome, quitThroughDBus, screenshotWhenPainted, startedOn,
  waitForWindow, waitUntil,
} from '../lib/app.mjs';
import { consoleRequests, serviceProcesses, shellLog } from '../lib/observe.mjs';

test('the main window shows the terminal page from the asset table', async () => {
  const app = await launch();
  try {
    const { session } = app;
    // The first page is the terminal; a signed-out user is then routed to the connect page, which
    // names the terminal as where to go next.
    const state = await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    assert.deepEqual(state, {
      path: '/desktop-connect', next: '/orchestrators/terminal', origin: 'corvantine-app://localhost',
      bridge: 'function',
    });
    // The router moved there inside the first document, without loading a new one.
    const document = await session.execute("return performance.getEntriesByType('navigation')[0].name");
    assert.equal(document, 'corvantine-app://localhost/orchestrators/terminal');
    const title = await waitForWindow();
    assert.match(title, /^Corvantine · (dev|[0-9a-f]{1,9})$/);
  } finally {
    await app.stop();
  }
});

test('quitting ends the process with status 0 and leaves no child behind', async () => {
  const home = await makeHome();
  const run = launchDirect({ home });
  await waitForWindow();
  const path = await screenshotWhenPainted('smoke-window.png');
  console.log(`screenshot: ${path}`);

  // A web process that dies is logged with its reason, and the page is loaded again: its first
  // call to the console comes once more.
  const pageLoads = async () => (await consoleRequests(home)).filter((r) => r.path === '/api/app/connection').length;
  await waitUntil(async () => (await pageLoads()) > 0, 15000, 'the page\'s first call to the console');
  const loads = await pageLoads();
  const { web } = await serviceProcesses(run.child.pid);
  assert.ok(web.length > 0, 'the page runs in a WebKit web process');
  for (const pid of web) process.kill(pid, 'SIGKILL');
  await waitUntil(async () => (await shellLog(home, 'page')).length > 0, 10000, 'the log line');
  assert.deepEqual(await shellLog(home, 'page'), ['web_process_ended: crashed; loading the page again']);
  await waitUntil(async () => (await pageLoads()) > loads, 15000, 'the page to load again');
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
