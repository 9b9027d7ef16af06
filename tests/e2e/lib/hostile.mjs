// What a hostile web page and the user's own hands do to the real window, and what can be seen of
// it from outside: a foreign site on loopback that keeps every request it gets, real clicks and a
// real drag from another application (xdotool on the test's X display), the browser stub's log.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { sleep, waitUntil } from './app.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

export const APP = 'corvantine-app://localhost';
export const AUTHORIZE = 'https://abcd.supabase.co/auth/v1/authorize?provider=github';

// What a hostile page does once it runs somewhere: tells its own server what the shell gave it.
const TELLS = `<script>
  const tell = (what) => fetch('/report?' + new URLSearchParams({ what: JSON.stringify(what) }));
  tell({ local: window.__corvantineLocal ?? null, open: window.__corvantineOpenTo ?? null,
    session: window.__corvantineSessionLink ?? null, bridge: typeof window.__corvantineBridge });
  for (const type of ['corvantine-local-ready', 'corvantine-open', 'corvantine-session', 'corvantine-go', 'corvantine-onboard']) {
    window.addEventListener(type, (e) => tell({ type, detail: e.detail ?? null }));
  }
</script>`;

export const PAGES = {
  '/page': `<!doctype html><title>elsewhere</title><p>another site</p>${TELLS}`,
  '/dropped': `<!doctype html><title>dropped</title>${TELLS}`,
  // Full screen on the first click: the one sign of whose window this is would be gone.
  '/fullscreen': `<!doctype html><body style="margin:0"><div style="position:fixed;inset:0;background:#fde">click</div>
    <script>document.addEventListener('click', () => Promise.resolve()
      .then(() => document.documentElement.requestFullscreen())
      .then(() => fetch('/report?fullscreen=entered'), () => fetch('/report?fullscreen=refused')));</script>`,
  // Eight tries at the sign-in page in under six seconds, none of them asked for; and a link to
  // it over the whole frame, for a click.
  '/signin-loop': `<!doctype html><body style="margin:0">
    <a href="${AUTHORIZE}" style="position:fixed;inset:0;display:block;background:#def">Sign in</a>
    <script>let tries = 0; const timer = setInterval(() => {
      tries += 1; if (tries > 8) { clearInterval(timer); return; }
      fetch('/report?try=' + tries).finally(() => location.assign(${JSON.stringify(AUTHORIZE)}));
    }, 700);</script>`,
};

// The window shows the app's own page; gives its path.
export async function appPath(session) {
  const [href, mounted] = await session.execute('return [location.href, !!window.__corvantinePerf]');
  assert.ok(href.startsWith(`${APP}/`), `the window shows ${href}`);
  assert.ok(mounted, 'the app runs in the window');
  return new URL(href).pathname;
}

// A site of another origin. `pages` maps a path to the HTML it serves; every request is kept,
// with its headers and body, so that a test can look for a secret in whatever arrived.
export async function startForeignSite(pages = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const path = req.url.split('?')[0];
      res.writeHead(pages[path] ? 200 : 404, { 'content-type': 'text/html', 'access-control-allow-origin': '*' });
      res.end(pages[path] ?? 'nothing here');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    port: server.address().port,
    pages,
    requests,
    // The requests since `from` whose URL, headers or body hold `text`.
    carrying: (text, from = 0) => requests.slice(from).filter((r) => JSON.stringify([r.url, r.headers, r.body]).includes(text)),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// The shell's window on the X display: its id and frame.
export async function shellWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  const id = stdout.trim().split('\n')[0];
  const geometry = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(geometry.stdout.trim().split('\n').map((l) => l.split('=')));
  return { id, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

export async function moveShellWindow(x, y) {
  const { id } = await shellWindow();
  await run('xdotool', ['windowmove', '--sync', id, String(x), String(y)]);
  await sleep(300);
}

// A real click (an X pointer event) at the middle of the shell's window: on whatever the page
// laid over its whole viewport.
export async function clickWindowMiddle() {
  const w = await shellWindow();
  await run('xdotool', ['mousemove', '--sync', String(w.x + Math.round(w.width / 2)), String(w.y + Math.round(w.height / 2))]);
  await sleep(150);
  await run('xdotool', ['click', '1']);
}

// Drags `uri` out of another application (tests/e2e/lib/drag-source, a GTK window at the top left
// of the screen) and lets go at (x, y), step by step as a hand would. Gives what the source saw:
// "began", then "failed" (no taker, with GTK's reason) or "dropped" (on its own target), "ended".
export async function dragFromAnotherApp(uri, to) {
  const source = spawn(join(here, 'drag-source'), [uri], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = [];
  let buffer = '';
  source.stdout.on('data', (d) => {
    buffer += d;
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (const line of lines) events.push(JSON.parse(line));
  });
  try {
    await waitUntil(() => events.some((e) => e.event === 'ready'), 30000, 'the drag source');
    await sleep(500);
    const from = { x: 100, y: 100 };
    await run('xdotool', ['mousemove', '--sync', String(from.x), String(from.y), 'mousedown', '1']);
    const steps = 30;
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
      const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
      await run('xdotool', ['mousemove', String(x), String(y)]);
      await sleep(40);
    }
    await sleep(500);
    await run('xdotool', ['mouseup', '1']);
    await waitUntil(() => events.some((e) => e.event === 'ended'), 10000, 'the drag to end');
    return events.filter((e) => e.event !== 'ready').map((e) => (e.uris ? `${e.event} ${e.uris.join(' ')}` : e.result ? `${e.event} ${e.result}` : e.event));
  } finally {
    source.kill('SIGKILL');
  }
}

// Where the source's own drop target sits (below the source).
export const CONTROL_TARGET = { x: 100, y: 400 };

// Lays an element over the whole of the app's page (a link, a frame), as a hostile page would
// place its bait; gives nothing.
export function overlay(session, tag, attributes) {
  return session.execute(`
    document.getElementById('e2e-bait')?.remove();
    const el = document.createElement(arguments[0]);
    for (const [k, v] of Object.entries(arguments[1])) el.setAttribute(k, v);
    el.id = 'e2e-bait';
    el.textContent = arguments[0] === 'a' ? 'bait' : '';
    el.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:2147483647;display:block;border:0;background:#ffd';
    document.body.appendChild(el);
    return true;`, tag, attributes);
}
export const removeOverlay = (session) => session.execute("document.getElementById('e2e-bait')?.remove(); return true;");

// The URLs the browser stub was given, in order.
export async function browserOpened(log) {
  return (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
}
