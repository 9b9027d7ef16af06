// Starts the real shell for a test: a throwaway HOME, the real executable driven through
// WebKitWebDriver (or started directly when the exit status matters), and a teardown that leaves
// no process behind.

import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { newSession } from './webdriver.mjs';

const run = promisify(execFile);

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const shellBinary = process.env.CV_SHELL_BINARY ?? join(repoRoot, 'build/corvantine-drovik');
export const artifactsDir = join(repoRoot, 'tests/artifacts');
export const appId = 'example.corvantine.drovik';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function makeHome() {
  const home = await mkdtemp(join(tmpdir(), 'cv-e2e-home-'));
  await mkdir(join(home, '.config'), { recursive: true });
  return home;
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// The environment of a user whose home is `home` (HOME and the XDG folders in it), plus `extra`.
export function userEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    ...extra,
  };
}

async function waitUntil(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

// Parent of every live process, read from /proc.
async function processTable() {
  const table = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(entry), { ppid: Number(fields[1]), state: fields[0] });
    } catch {
      // Gone while we looked.
    }
  }
  return table;
}

// Live (not zombie) descendants of `pid`.
export async function descendants(pid) {
  const table = await processTable();
  const found = [];
  const walk = (parent) => {
    for (const [child, info] of table) {
      if (info.ppid === parent && info.state !== 'Z') {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

export async function alive(pid) {
  const table = await processTable();
  const info = table.get(pid);
  return info !== undefined && info.state !== 'Z';
}

// The title of the shell's top-level window, as the X server has it.
export async function windowTitle() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine', 'getwindowname']);
  return stdout.trim().split('\n')[0];
}

// Asks the running instance to quit through its application actions on D-Bus, as the Quit item does.
export async function quitThroughDBus() {
  const path = '/' + appId.replaceAll('.', '/');
  await run('gdbus', ['call', '--session', '--dest', appId, '--object-path', path,
    '--method', 'org.gtk.Actions.Activate', 'quit', '[]', '{}']);
}

// A script for waitFor: the front end has started and shows the page at `pathname` (a signed-out
// user is routed from the first page to the connect page).
export const startedOn = (pathname) => `const perf = window.__corvantinePerf;
  return location.pathname === ${JSON.stringify(pathname)} && document.readyState === 'complete' &&
    !!perf && perf.samples('coldStart').length > 0
    ? { path: location.pathname, next: new URLSearchParams(location.search).get('next'),
        origin: location.origin, bridge: typeof window.__corvantineBridge?.invoke }
    : null`;

// Starts the shell under WebKitWebDriver. The page is loaded when this returns.
export async function launch({ home, env = {}, args = [], binary = shellBinary } = {}) {
  home ??= await makeHome();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: userEnv(home, env),
    stdio: ['ignore', process.env.CV_E2E_VERBOSE ? 'inherit' : 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog += d; });
  const base = `http://127.0.0.1:${port}`;
  await waitUntil(async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, 10000, 'WebKitWebDriver');
  const session = await newSession(base, binary, args);
  const table = await processTable();
  const appPid = [...table].find(([, info]) => info.ppid === driver.pid && info.state !== 'Z')?.[0];
  return {
    home,
    session,
    driver,
    appPid,
    driverLog: () => driverLog,
    async stop() {
      const tree = await descendants(driver.pid);
      try {
        await quitThroughDBus();
        await waitUntil(async () => !(await alive(appPid)), 10000, 'the shell to quit');
      } catch {
        for (const pid of tree) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        }
      }
      driver.kill('SIGKILL');
      return tree;
    },
  };
}

// Starts the shell directly, for tests that need its exit status. `detached`: in a process group
// of its own, out of reach of the terminal's Ctrl-C.
export function launchDirect({ home, env = {}, args = [], binary = shellBinary, detached = false }) {
  const child = spawn(binary, args, { env: userEnv(home, env), stdio: ['ignore', 'pipe', 'pipe'], detached });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.resume();
  const exited = new Promise((resolveExit) => {
    child.on('exit', (code, signal) => resolveExit({ code, signal }));
  });
  return { child, exited, stderr: () => stderr };
}

// Hands `link` to the running instance the way the desktop does: by starting the application
// again with it. That second process must end at once, with status 0.
export async function handLink(home, link, binary = shellBinary) {
  const run = launchDirect({ home, args: [link], binary });
  const timer = setTimeout(() => run.child.kill('SIGKILL'), 15000);
  const exit = await run.exited;
  clearTimeout(timer);
  if (exit.code !== 0 || exit.signal !== null) {
    throw new Error(`the second launch ended with ${JSON.stringify(exit)}: ${run.stderr()}`);
  }
}

export async function waitForWindow(timeoutMs = 20000) {
  let title = '';
  await waitUntil(async () => {
    try {
      title = await windowTitle();
      return title.startsWith('Corvantine');
    } catch {
      return false;
    }
  }, timeoutMs, 'the shell window');
  return title;
}

// A screenshot of the whole X screen (window, menus and page as the user sees them), kept as a
// test artifact.
export async function screenshot(name) {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  await run('import', ['-window', 'root', path]);
  return path;
}

// Takes screenshots until the page shows more than a blank frame (a painted page has hundreds
// of colours; an empty one a handful), then keeps that one. The menu bar along the top is left
// out of the count: its text alone has enough colours to pass for a page.
export async function screenshotWhenPainted(name, timeoutMs = 20000) {
  let path = '';
  await waitUntil(async () => {
    path = await screenshot(name);
    const { stdout } = await run('convert', [path, '-crop', '+0+40', '+repage', '-format', '%k', 'info:']);
    return Number(stdout.trim()) > 100;
  }, timeoutMs, 'the window to be painted');
  return path;
}

export { waitUntil };
