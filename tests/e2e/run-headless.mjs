// Starts the application on a display without a screen (Xvfb), waits until its window has been
// painted, saves a screenshot of the screen and says where. With a terminal attached the
// application keeps running until Ctrl-C; otherwise it quits after the screenshot.

import { homedir } from 'node:os';

import { launchDirect, quitThroughDBus, screenshotWhenPainted, waitForWindow } from './lib/app.mjs';

const app = launchDirect({ home: process.env.CV_RUN_HOME ?? homedir() });
const exited = app.exited.then(({ code }) => {
  if (code !== 0) console.error(app.stderr());
  process.exit(code ?? 1);
});
const title = await waitForWindow();
const path = await screenshotWhenPainted('window.png');
console.log(`${title} is running; screenshot of the window: ${path}`);
if (process.stdin.isTTY) {
  console.log('Press Ctrl-C to quit.');
  await new Promise((resolve) => process.once('SIGINT', resolve));
}
await quitThroughDBus();
await exited;
