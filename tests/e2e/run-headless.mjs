// Starts the application on a display without a screen (Xvfb), waits until its window has been
// painted, saves a screenshot of the screen and says where. With a terminal attached the
// application keeps running until Ctrl-C; otherwise it quits after the screenshot.
//
// The application gets a private session bus of its own. What that bus and the desktop services
// it starts (the portals, the accessibility bus) print goes to a log beside the screenshot, so the
// person at the terminal reads only where the screenshot is.

import { spawn } from 'node:child_process';
import { mkdirSync, openSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { artifactsDir, launchDirect, quitThroughDBus, screenshotWhenPainted, waitForWindow } from './lib/app.mjs';

mkdirSync(artifactsDir, { recursive: true });
const logPath = join(artifactsDir, 'window-session.log');
const log = openSync(logPath, 'w');
// Ctrl-C is for this script alone: it quits the application in order, then ends the bus.
const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', log], detached: true });
const address = await new Promise((resolve, reject) => {
  bus.once('error', reject);
  bus.once('exit', (code) => reject(new Error(`the session bus ended at once (${code}); see ${logPath}`)));
  createInterface({ input: bus.stdout }).once('line', resolve);
});
// The application and the quit below use this bus.
process.env.DBUS_SESSION_BUS_ADDRESS = address;

const app = launchDirect({ home: process.env.CV_RUN_HOME ?? homedir(), detached: true });
const exited = app.exited.then(({ code }) => {
  if (code !== 0) console.error(app.stderr());
  bus.kill();
  process.exit(code ?? 1);
});
try {
  const title = await waitForWindow();
  const path = await screenshotWhenPainted('window.png');
  console.log(`${title} is running; screenshot of the window: ${path}`);
  console.log(`What its session bus and the desktop services said: ${logPath}`);
  if (process.stdin.isTTY) {
    console.log('Press Ctrl-C to quit.');
    await new Promise((resolve) => process.once('SIGINT', resolve));
  }
  await quitThroughDBus();
} catch (err) {
  // Nothing of this run outlives it: the application and its bus live in groups of their own.
  console.error(`corvantine: ${err.message}`);
  app.child.kill('SIGKILL');
}
await exited;
