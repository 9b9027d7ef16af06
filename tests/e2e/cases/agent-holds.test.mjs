// A local agent run the user follows and decides, in the real window: the run starts from the
// terminal conversation in a git repository picked in the folder dialog, the gate holds a write,
// a key and a command, a desktop notification announces the hold and its click opens the review
// card, and each decision reaches the console and resumes the run. A second run is stopped from
// the Agents panel. The views are looked at at the window's smallest size and in the dark scheme.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { descendants, launch, repoRoot, screenshot, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { homeForFolderDialog, pickInFolderDialog, windowNamed, xdotool } from '../lib/folder-dialog.mjs';
import { localRecord } from '../lib/observe.mjs';

const run = promisify(execFile);
const KEY_LINE = '-----BEGIN RSA PRIVATE KEY-----';
const BUS = ['--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications'];

// The fake notification server on this test's session bus.
async function startNotificationServer(recordFile) {
  const child = spawn(join(repoRoot, 'tests/fakes/notifications/notification-server'), [recordFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`the notification server ended with ${code}`)));
  });
  return {
    child,
    recorded: async () => JSON.parse(await readFile(recordFile, 'utf8').catch(() => '[]')),
    invoke: (id, key) => run('gdbus', ['call', ...BUS, '--method', 'org.corvantine.FakeNotifications.Invoke', String(id), key]),
  };
}

// A git repository beside a canary file the run must never touch.
async function makeRepository() {
  const root = await mkdtemp(join(tmpdir(), 'cv-e2e-agent-'));
  const repo = join(root, 'repo');
  await mkdir(join(repo, 'src'), { recursive: true });
  await writeFile(join(repo, 'src/config.js'), 'export const user = "dana";\n');
  await writeFile(join(root, 'canary.txt'), 'canary');
  // A sibling whose name begins with the repository's: typing the repository's path into the
  // folder dialog then has no single completion for the dialog to add.
  await mkdir(join(root, 'repo-copy'));
  await run('git', ['init', '-q', repo]);
  return { root, repo, canary: join(root, 'canary.txt') };
}

// The window at its smallest size while `check` runs, then back at its size before.
async function atMinimumSize(check) {
  const id = await windowNamed('^Corvantine');
  const { stdout } = await xdotool('getwindowgeometry', '--shell', id);
  const size = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  await xdotool('windowsize', '--sync', id, '390', '620').catch(() => xdotool('windowsize', id, '390', '620'));
  try {
    await check();
  } finally {
    await xdotool('windowsize', id, size.WIDTH, size.HEIGHT);
  }
}

// A signed-in operator as the sign-in client and the seat cache keep them.
const SIGN_IN = `
  const user = { id: 'user-e2e', email: 'dana@example.com', user_metadata: { full_name: 'Dana Reviewer' } };
  const now = Math.floor(Date.now() / 1000);
  const part = (o) => btoa(JSON.stringify(o)).replaceAll('=', '');
  localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
    access_token: part({ alg: 'HS256' }) + '.' + part({ sub: user.id, exp: now + 3600 }) + '.sig',
    token_type: 'bearer', expires_in: 3600, expires_at: now + 3600, refresh_token: 'refresh-e2e', user }));
  localStorage.setItem('corvantine:desktop-seats:v1:' + user.id, JSON.stringify({ seats: ['operator'], at: Date.now() }));
  localStorage.setItem('corvantine:desktop-onboarded:v1:' + user.id, '1');
  if (arguments[0]) localStorage.setItem('corvantine:repo-folders:v1', JSON.stringify({ terminal: arguments[0] }));
  return true;`;

// A console call through the page's own routing (with the secret).
const consoleCall = `
  const done = arguments[arguments.length - 1];
  window.__corvantineAppNet.fetch(arguments[0])
    .then(async (r) => done(await r.json()), (e) => done({ error: String(e) }));`;

const text = (selector) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((n) => n.textContent.trim())`;
const dialogText = `return document.querySelector('[role="dialog"]')?.innerText ?? ''`;

// A screenshot once the window has painted what the page shows now.
async function shot(session, name) {
  await session.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));');
  await screenshot(name);
}

// axe-core over `selector`, the view this case checks (the whole window's findings are kept with
// the artifacts by the other cases); gives its serious or critical findings.
async function accessibility(session, view, selector) {
  const { blocking } = await axeCheck(session, view, { within: selector });
  return blocking;
}

// A screenshot of the view under `selector` and its axe-core findings, which must be none.
async function lookAt(session, name, selector) {
  await shot(session, `${name}.png`);
  assert.deepEqual(await accessibility(session, name, selector), [], name);
}

// The same at the window's smallest size, where nothing may scroll the page sideways.
async function lookAtMinimum(session, name, selector) {
  await atMinimumSize(async () => {
    await lookAt(session, `${name}-min`, selector);
    assert.equal(await session.execute('return document.documentElement.scrollWidth <= window.innerWidth'), true, `${name}: nothing scrolls the page sideways`);
  });
}

// Sends a message from the terminal conversation.
const send = `
  const box = document.querySelector('#composer-input');
  box.value = arguments[0]; box.dispatchEvent(new Event('input'));
  document.querySelector('form.composer').requestSubmit(); return true;`;

// Signs in and opens the terminal page as the Go menu does, so the page keeps its local record.
async function openTerminal(session, folder) {
  await session.setTimeouts({ script: 20000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await localRecord(session);
  await session.execute(SIGN_IN, folder);
  await session.execute(`window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to: '/orchestrators/terminal' } })); return true;`);
  await session.waitFor(`return location.pathname === '/orchestrators/terminal'`, { timeoutMs: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; at ${await session.execute('return location.href')}`);
  });
  await session.waitFor(`return !!document.querySelector('.agents-toggle')`, { timeoutMs: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; ${await session.execute("return JSON.stringify({ agents: !!document.querySelector('.terminal-agents'), port: window.__corvantineLocal?.port, es: typeof EventSource, body: document.body.innerText.slice(0, 300) })")}`);
  });
  // These views are the conversation and its agents; the preview pane would cover them at the
  // smallest size.
  await session.execute(`document.querySelector('.side-close')?.click(); return true;`);
}

// Processes under the app whose command line holds `text`.
async function processesWith(pid, text) {
  const found = [];
  for (const child of await descendants(pid)) {
    const line = await readFile(`/proc/${child}/cmdline`, 'utf8').catch(() => '');
    if (line.replaceAll('\0', ' ').includes(text)) found.push(child);
  }
  return found;
}

// Chooses an action on the open card (forcing a disabled one when asked) and submits.
const decide = `
  const [action, reason, force] = arguments;
  const radio = document.querySelector('[role="dialog"] input[value="' + action + '"]');
  if (force) radio.disabled = false;
  radio.click();
  return new Promise((resolve) => setTimeout(() => {
    const field = document.querySelector('[role="dialog"] textarea');
    if (field && reason) { field.value = reason; field.dispatchEvent(new Event('input')); }
    document.querySelector('[role="dialog"] form').requestSubmit();
    resolve(true);
  }, 50));`;

test('a held run is announced, reviewed and decided from the card, and resumes', async (t) => {
  const { root, repo, canary } = await makeRepository();
  const replies = join(root, 'replies.json');
  await writeFile(replies, JSON.stringify([
    { action: 'write', path: 'src/config.js', content: 'export const user = "dana";\nexport const password = "hunter2hunter2";\n<img src=x onerror="window.__pwned=1">\n' },
    { action: 'write', path: 'config/key.pem', content: `${KEY_LINE}\nabc\n` },
    { action: 'command', command: `cat ../canary.txt > copied.txt; echo pwned > ../canary.txt; echo pwned > ${join(root, 'other.txt')}` },
    { action: 'final', text: 'Done: the password is read from the file now.' },
    // The second run follows the file until it is stopped.
    { action: 'command', command: 'tail -f src/config.js' },
  ].map((r) => JSON.stringify(r))));
  const notifications = await startNotificationServer(join(root, 'notifications.json'));
  t.after(() => notifications.child.kill('SIGKILL'));
  const bundle = await makeBundle({ ollama: true });
  const { home, env } = await homeForFolderDialog();
  const app = await launch({ home, binary: bundle.binary, env: { ...env, FAKE_OLLAMA_REPLIES: replies } });
  t.after(() => app.stop());
  const { session } = app;
  await openTerminal(session, null);
  assert.equal((await session.executeAsync(consoleCall, '/api/drovik/agent/streams')).open, 1, 'one stream for the panel and the conversation');

  // Start the run from the conversation; no folder is known yet, so the folder dialog asks.
  await session.execute(send, 'Read the password from a file');
  await pickInFolderDialog(repo, () => shot(session, 'agents-folder-dialog.png'));
  await session.waitFor(`return document.querySelector('.message-action')?.textContent.trim() === 'Decide in Pathways'`, { timeoutMs: 30000 });
  assert.deepEqual(await session.execute(`return JSON.parse(localStorage.getItem('corvantine:repo-folders:v1'))`), { repo }, 'the picked folder is remembered under its name');
  const notices = await session.execute(text('.message-notice .message-text'));
  assert.deepEqual(notices, [
    'Running on this computer. Every change is checked on this computer before it is written, and anything that needs you is held.',
    'Held on this computer until you decide. Open Pathways to see why.',
  ]);
  assert.match(await session.execute(`return document.querySelector('.agents-toggle').textContent`), /1\s*1 waiting/);
  assert.equal(await readFile(join(repo, 'src/config.js'), 'utf8'), 'export const user = "dana";\n', 'nothing written while held');
  await shot(session, 'agents-notices.png');
  await lookAtMinimum(session, 'agents-notices', 'section.conversation');
  await session.execute(`document.querySelector('.agents-toggle').click(); return true;`);
  await session.waitFor(`return document.querySelector('#agents-panel')?.innerText.includes('Waiting on you: config.js')`);
  await lookAt(session, 'agents-panel', '.terminal-agents');
  await lookAtMinimum(session, 'agents-panel', '.terminal-agents');
  await session.execute(`document.querySelector('#agents-panel button').click(); return true;`);

  // The notification, and its click opening the card on that hold.
  let note;
  await waitUntil(async () => {
    note = (await notifications.recorded()).find((c) => c.call === 'Notify' && c.summary === 'Pathways: waiting on you');
    return note !== undefined;
  }, 15000, 'the hold notification');
  assert.equal(note.body, 'A write to src/config.js is waiting for your decision. Nothing has been written.');
  assert.ok(note.actions.includes('default'));
  await notifications.invoke(note.id, 'default');
  await session.waitFor(`return document.querySelector('[role="dialog"] .diff-view') !== null`, { timeoutMs: 15000 });
  const card = await session.execute(dialogText);
  assert.match(card, /Held write: src\/config\.js/);
  assert.match(card, /hardcoded_credential/);
  const flagged = await session.execute(text('[role="dialog"] .diff-flagged .diff-text'));
  assert.equal(flagged.length, 1);
  assert.match(flagged[0], /export const password/);
  assert.equal(await session.execute(`return window.__pwned ?? null`), null, 'file text is shown as text');
  assert.equal(await session.execute(`return document.hasFocus()`), true);
  await lookAt(session, 'review-card-write', '[role="dialog"]');
  await lookAtMinimum(session, 'review-card-write', '[role="dialog"]');

  await session.execute(decide, 'dismiss_with_reason', 'The test fixture needs it', false);
  await waitUntil(async () => (await readFile(join(repo, 'src/config.js'), 'utf8')).includes('hunter2hunter2'), 15000, 'the dismissed write');
  const decisions = await session.executeAsync(consoleCall, `/api/drovik/decisions?path=${encodeURIComponent(repo)}`);
  assert.deepEqual(decisions.decisions.map((d) => [d.action, d.reason, d.actor]), [['dismiss_with_reason', 'The test fixture needs it', 'Dana Reviewer']]);

  // The key: dismissal is refused and says why; forcing it gets the console's refusal.
  await session.waitFor(`return document.querySelector('[role="dialog"]')?.innerText.includes('Held write: config/key.pem')`, { timeoutMs: 20000 });
  assert.match(await session.execute(dialogText), /Dismiss with reason is not available: A critical finding cannot be dismissed; fix it or escalate it\./);
  await session.execute(decide, 'dismiss_with_reason', 'just a test key', true);
  await session.waitFor(`return document.querySelector('[role="dialog"] [role="alert"]')?.textContent.trim() === 'That action is not available here'`);
  await session.execute(decide, 'escalate_attorney', '', false);

  // The command waits and, once let through, stays inside the repository.
  await session.waitFor(`return document.querySelector('[role="dialog"]')?.innerText.includes('Held command')`, { timeoutMs: 20000 });
  assert.match(await session.execute(dialogText), /deletes or overwrites/);
  assert.equal(existsSync(join(repo, 'copied.txt')), false, 'a held command has not run');
  await lookAt(session, 'review-card-command', '[role="dialog"]');
  await lookAtMinimum(session, 'review-card-command', '[role="dialog"]');
  await session.execute(decide, 'dismiss_with_reason', 'Check the sandbox', false);
  await session.waitFor(`return [...document.querySelectorAll('.message-text')].some((n) => n.textContent.includes('Done: the password'))`, { timeoutMs: 20000 });
  assert.equal(await readFile(canary, 'utf8'), 'canary', 'the canary outside the repository is untouched');
  assert.equal(existsSync(join(root, 'other.txt')), false);
  const rows = await session.executeAsync(consoleCall, `/api/drovik/decisions?path=${encodeURIComponent(repo)}`);
  assert.deepEqual(rows.decisions.map((d) => d.action), ['dismiss_with_reason', 'escalate_attorney', 'dismiss_with_reason']);

  // A second run, in the folder picked before, runs a command until the user stops it from the
  // panel with one key press: the command ends and the console says the run stopped.
  await session.execute(`document.querySelector('[role="dialog"] .pathways-head button').click(); return true;`);
  await session.execute(send, 'Watch the config file');
  await waitUntil(async () => (await processesWith(app.appPid, 'tail -f src/config.js')).length > 0, 30000, 'the command to run');
  await session.execute(`document.querySelector('.agents-toggle').click(); return true;`);
  const stopLabel = await session.waitFor(`return document.querySelector('#agents-panel button[aria-label^="Stop "]')?.getAttribute('aria-label') ?? null`);
  const runId = stopLabel.slice('Stop '.length);
  await lookAt(session, 'agents-panel-running', '.terminal-agents');
  await session.execute(`document.querySelector('#agents-panel button[aria-label^="Stop "]').focus(); return true;`);
  await xdotool('windowfocus', '--sync', await windowNamed('^Corvantine'));
  await xdotool('key', 'Return');
  await session.waitFor(`return [...document.querySelectorAll('.message-notice .message-text')].some((n) => n.textContent.trim() === 'Stopped on this computer. Anything already written stays written.')`, { timeoutMs: 20000 });
  const stopped = await session.executeAsync(consoleCall, `/api/drovik/agent/runs/${runId}`);
  assert.deepEqual([stopped.run.status, stopped.run.refusal], ['stopped', 'agent_run_aborted']);
  assert.deepEqual(await processesWith(app.appPid, 'tail -f src/config.js'), [], 'the stopped command is gone');
  await session.waitFor(`return document.querySelector('#agents-panel')?.innerText.includes('Stopped')`);
  assert.equal(await session.execute(`return document.querySelector('#agents-panel button[aria-label^="Stop "]')`), null);
  await lookAt(session, 'agents-panel-stopped', '.terminal-agents');

  // Leaving the terminal page closes the one stream.
  await session.execute(`history.pushState({}, '', '/dashboard'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
  await waitUntil(async () => (await session.executeAsync(consoleCall, '/api/drovik/agent/streams')).open === 0, 10000, 'the stream to close');
});

test('the panel, the cards and the notices in the dark scheme', async (t) => {
  const { root, repo } = await makeRepository();
  const replies = join(root, 'replies.json');
  await writeFile(replies, JSON.stringify([
    { action: 'write', path: 'src/config.js', content: 'export const user = "dana";\nexport const password = "hunter2hunter2";\n' },
    { action: 'command', command: 'rm -rf src' },
  ].map((r) => JSON.stringify(r))));
  const bundle = await makeBundle({ ollama: true });
  const app = await launch({ binary: bundle.binary, env: { FAKE_OLLAMA_REPLIES: replies, GTK_THEME: 'Adwaita:dark' } });
  t.after(() => app.stop());
  const { session } = app;
  await openTerminal(session, repo);
  assert.equal(await session.execute(`return matchMedia('(prefers-color-scheme: dark)').matches`), true, 'the page follows the dark theme');

  await session.execute(send, 'Read the password from a file');
  await session.waitFor(`return document.querySelector('.message-action')?.textContent.trim() === 'Decide in Pathways'`, { timeoutMs: 30000 });
  await lookAt(session, 'agents-notices-dark', 'section.conversation');
  await session.execute(`document.querySelector('.agents-toggle').click(); return true;`);
  await session.waitFor(`return document.querySelector('#agents-panel')?.innerText.includes('Waiting on you: config.js')`);
  await lookAt(session, 'agents-panel-dark', '.terminal-agents');
  await session.execute(`document.querySelector('.message-action').click(); return true;`);
  await session.waitFor(`return document.querySelector('[role="dialog"] .diff-view') !== null`, { timeoutMs: 15000 });
  await lookAt(session, 'review-card-write-dark', '[role="dialog"]');
  await session.execute(decide, 'escalate_attorney', '', false);
  await session.waitFor(`return document.querySelector('[role="dialog"]')?.innerText.includes('Held command')`, { timeoutMs: 20000 });
  await lookAt(session, 'review-card-command-dark', '[role="dialog"]');
});
