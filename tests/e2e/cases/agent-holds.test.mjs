// A local agent run the user follows and decides, in the real window: the run starts from the
// terminal conversation in a git repository, the gate holds a write, a key and a command, a
// desktop notification announces the hold and its click opens the review card, and each
// decision reaches the console and resumes the run.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { launch, repoRoot, screenshot, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { makeBundle } from '../lib/bundle.mjs';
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
  await run('git', ['init', '-q', repo]);
  return { root, repo, canary: join(root, 'canary.txt') };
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
  localStorage.setItem('corvantine:repo-folders:v1', JSON.stringify({ terminal: arguments[0] }));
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
  ].map((r) => JSON.stringify(r))));
  const notifications = await startNotificationServer(join(root, 'notifications.json'));
  t.after(() => notifications.child.kill('SIGKILL'));
  const bundle = await makeBundle({ ollama: true });
  const app = await launch({ binary: bundle.binary, env: { FAKE_OLLAMA_REPLIES: replies } });
  t.after(() => app.stop());
  const { session } = app;
  await session.setTimeouts({ script: 20000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await localRecord(session);
  await session.execute(SIGN_IN, repo);
  // Within the page, as the Go menu moves it: the local record stays where it is.
  await session.execute(`window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to: '/orchestrators/terminal' } })); return true;`);
  await session.waitFor(`return location.pathname === '/orchestrators/terminal'`, { timeoutMs: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; at ${await session.execute('return location.href')}`);
  });
  await session.waitFor(`return !!document.querySelector('.agents-toggle')`, { timeoutMs: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; ${await session.execute("return JSON.stringify({ agents: !!document.querySelector('.terminal-agents'), port: window.__corvantineLocal?.port, es: typeof EventSource, body: document.body.innerText.slice(0, 300) })")}`);
  });
  assert.equal((await session.executeAsync(consoleCall, '/api/drovik/agent/streams')).open, 1, 'one stream for the panel and the conversation');

  // Start the run from the conversation.
  await session.execute(`
    const box = document.querySelector('#composer-input');
    box.value = 'Read the password from a file'; box.dispatchEvent(new Event('input'));
    document.querySelector('form.composer').requestSubmit(); return true;`);
  await session.waitFor(`return document.querySelector('.message-action')?.textContent.trim() === 'Decide in Pathways'`, { timeoutMs: 30000 });
  const notices = await session.execute(text('.message-notice .message-text'));
  assert.deepEqual(notices, [
    'Running on this computer. Every change is checked on this computer before it is written, and anything that needs you is held.',
    'Held on this computer until you decide. Open Pathways to see why.',
  ]);
  assert.match(await session.execute(`return document.querySelector('.agents-toggle').textContent`), /1\s*1 waiting/);
  assert.equal(await readFile(join(repo, 'src/config.js'), 'utf8'), 'export const user = "dana";\n', 'nothing written while held');
  await shot(session, 'agents-notices.png');
  await session.execute(`document.querySelector('.agents-toggle').click(); return true;`);
  await session.waitFor(`return document.querySelector('#agents-panel')?.innerText.includes('Waiting on you: config.js')`);
  await shot(session, 'agents-panel.png');
  assert.deepEqual(await accessibility(session, 'agents-panel', '.terminal-agents'), []);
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
  await shot(session, 'review-card-write.png');
  assert.deepEqual(await accessibility(session, 'review-card-write', '[role="dialog"]'), []);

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
  await shot(session, 'review-card-command.png');
  assert.deepEqual(await accessibility(session, 'review-card-command', '[role="dialog"]'), []);
  // The card at the window's smallest size.
  const windowId = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine'])).stdout.trim().split('\n')[0];
  await run('xdotool', ['windowsize', '--sync', windowId, '390', '620']).catch(() => run('xdotool', ['windowsize', windowId, '390', '620']));
  await shot(session, 'review-card-command-small.png');
  assert.equal(await session.execute('return document.documentElement.scrollWidth <= window.innerWidth'), true, 'nothing scrolls the page sideways');
  await run('xdotool', ['windowsize', windowId, '1280', '860']);
  await session.execute(decide, 'dismiss_with_reason', 'Check the sandbox', false);
  await session.waitFor(`return [...document.querySelectorAll('.message-text')].some((n) => n.textContent.includes('Done: the password'))`, { timeoutMs: 20000 });
  assert.equal(await readFile(canary, 'utf8'), 'canary', 'the canary outside the repository is untouched');
  assert.equal(existsSync(join(root, 'other.txt')), false);
  const rows = await session.executeAsync(consoleCall, `/api/drovik/decisions?path=${encodeURIComponent(repo)}`);
  assert.deepEqual(rows.decisions.map((d) => d.action), ['dismiss_with_reason', 'escalate_attorney', 'dismiss_with_reason']);

  // Leaving the terminal page closes the one stream.
  await session.execute(`document.querySelector('[role="dialog"] button').click(); history.pushState({}, '', '/dashboard'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
  await waitUntil(async () => (await session.executeAsync(consoleCall, '/api/drovik/agent/streams')).open === 0, 10000, 'the stream to close');
});
