// What a test can see of a running launch from outside: the page's window events, the console's
// request log, the shell's diagnostic log and the processes the shell started.

import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

import { descendants } from './app.mjs';

// Installs (once per document) a recorder of the given window events in the page.
export function recordPageEvents(session, types) {
  return session.execute(`
    if (!window.__e2eEvents) {
      window.__e2eEvents = [];
      for (const type of arguments[0]) {
        window.addEventListener(type, (e) => window.__e2eEvents.push({ type, detail: e.detail ?? null, at: Date.now() }));
      }
    }
    return true;`, types);
}

// The events recorded so far, in order.
export function pageEvents(session) {
  return session.execute('return window.__e2eEvents ?? null');
}

// Waits until the page has recorded an event that `match` accepts; gives it.
export async function waitForPageEvent(session, match, { timeoutMs = 15000, after = 0 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let events = [];
  while (Date.now() < deadline) {
    events = (await pageEvents(session)) ?? [];
    const found = events.slice(after).find(match);
    if (found) return found;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for a page event; recorded: ${JSON.stringify(events)}`);
}

// The local record once the shell has announced it.
export function localRecord(session, timeoutMs = 20000) {
  return session.waitFor('return window.__corvantineLocal ?? null', { timeoutMs });
}

async function readText(path) {
  try {
    return await readFile(path, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return '';
    throw err;
  }
}

// The console's request log in its data home: { method, path, status, access } per request.
export async function consoleRequests(home) {
  const text = await readText(join(home, '.drovik/console.log'));
  return text.split('\n').flatMap((line) => {
    const m = /^\S+ (GET|PUT|POST|PATCH|DELETE|OPTIONS|HEAD) (\S+) (\d{3}) \d+ms (authorised|open|refused)$/.exec(line);
    return m ? [{ method: m[1], path: m[2], status: Number(m[3]), access: m[4] }] : [];
  });
}

export function consoleLogText(home) {
  return readText(join(home, '.drovik/console.log'));
}

// The shell's diagnostic log, where a launch with `home` writes it (the state folder of launch's
// environment).
export function shellLogText(home) {
  return readText(join(home, '.local/state/corvantine/corvantine.log'));
}

// The shell's diagnostic log lines with `tag`, without their time stamps.
export async function shellLog(home, tag) {
  const text = await shellLogText(home);
  return text.split('\n').flatMap((line) => {
    const m = /^\d+ (\S+) (.*)$/.exec(line);
    return m && m[1] === tag ? [m[2]] : [];
  });
}

async function commandLine(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The shell's console (Node running drovik.mjs serve), model server ("ollama serve") and
// WebKit web processes among its live descendants.
export async function serviceProcesses(appPid) {
  const found = { console: [], ollama: [], web: [] };
  for (const pid of await descendants(appPid)) {
    const argv = await commandLine(pid);
    const script = argv.findIndex((a) => a.endsWith('/cli/drovik.mjs'));
    if (script >= 0 && argv[script + 1] === 'serve') found.console.push(pid);
    if (argv.some((a) => a.endsWith('/ollama')) && argv.includes('serve')) found.ollama.push(pid);
    if (argv[0]?.endsWith('/WebKitWebProcess')) found.web.push(pid);
  }
  return found;
}
