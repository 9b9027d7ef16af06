// `./dev run` on a machine without a display, as it starts the window: under Xvfb, through
// run-headless.mjs. A person reads where the screenshot is and where the log of the session bus
// and the desktop services is, and nothing else; the log holds what those said; nothing of the
// run is left behind.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { alive, artifactsDir, makeHome, repoRoot, shellBinary, waitUntil } from '../lib/app.mjs';

const run = promisify(execFile);

// The processes whose environment names `home` as HOME.
async function processesOf(home) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const environ = await readFile(`/proc/${entry}/environ`, 'utf8').catch(() => '');
    if (environ.split('\0').includes(`HOME=${home}`)) found.push(Number(entry));
  }
  return found;
}

test('./dev run without a display prints the screenshot and the log, and keeps the services’ messages in the log', async () => {
  const home = await makeHome();
  const { stdout, stderr } = await run('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', 'node', 'tests/e2e/run-headless.mjs'], {
    cwd: repoRoot,
    env: { ...process.env, CV_SHELL_BINARY: shellBinary, CV_RUN_HOME: home },
    timeout: 90000,
  });
  const log = join(artifactsDir, 'window-session.log');
  assert.equal(stderr, '');
  const lines = stdout.trim().split('\n');
  assert.equal(lines.length, 2, stdout);
  assert.match(lines[0], /^Corvantine\b.* is running; screenshot of the window: /);
  assert.ok(lines[0].endsWith(`: ${join(artifactsDir, 'window.png')}`), lines[0]);
  assert.equal(lines[1], `What its session bus and the desktop services said: ${log}`);
  const said = await readFile(log, 'utf8');
  const bus = /^dbus-daemon\[(\d+)\]/m.exec(said);
  assert.ok(bus, `the log holds the session bus's own lines:\n${said}`);
  assert.match(said, /Activating service/);
  await waitUntil(async () => !(await alive(Number(bus[1]))), 5000, 'the session bus to end');
  await waitUntil(async () => (await processesOf(home)).length === 0, 5000, 'every process of the run to end');
});
