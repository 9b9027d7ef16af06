// The user's ordinary browser for tests: WebKit's MiniBrowser (shipped with WebKitGTK), driven
// through its own WebKitWebDriver.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

import { freePort, makeHome, waitUntil } from './app.mjs';
import { newSession } from './webdriver.mjs';

const CANDIDATES = [
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/libexec/webkit2gtk-4.1/MiniBrowser',
];
export const miniBrowser = process.env.CV_MINIBROWSER ?? CANDIDATES.find((path) => existsSync(path));

export async function startBrowser({ home } = {}) {
  if (!miniBrowser) throw new Error('MiniBrowser not found: install libwebkit2gtk-4.1-0 or set CV_MINIBROWSER');
  home ??= await makeHome();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: `${home}/.config`, XDG_DATA_HOME: `${home}/.local/share` },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  await waitUntil(async () => (await fetch(`${base}/status`).catch(() => null))?.ok === true, 10000, 'the browser driver');
  // MiniBrowser accepts a WebDriver session only when started for automation.
  const session = await newSession(base, miniBrowser, ['--automation']);
  return {
    session,
    async stop() {
      await session.end();
      driver.kill('SIGKILL');
    },
  };
}
