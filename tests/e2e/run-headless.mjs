// Starts the application on a display without a screen (Xvfb), waits until its first page has
// loaded, saves a screenshot of the screen and says where. With a terminal attached the
// application keeps running until Ctrl-C; otherwise it quits after the screenshot.

import { execFile } from 'node:child_process';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { artifactsDir, launch, waitForWindow, sleep } from './lib/app.mjs';

const run = promisify(execFile);

const app = await launch({ home: process.env.CV_RUN_HOME ?? homedir() });
try {
  await app.session.waitFor("return document.readyState === 'complete'");
  const title = await waitForWindow();
  // Give the first paint a moment after load.
  await sleep(500);
  const path = join(artifactsDir, 'window.png');
  await run('import', ['-window', 'root', path]);
  console.log(`${title} is running; screenshot of the window: ${path}`);
  if (process.stdin.isTTY) {
    console.log('Press Ctrl-C to quit.');
    await new Promise((resolve) => process.once('SIGINT', resolve));
  }
} finally {
  await app.stop();
}
