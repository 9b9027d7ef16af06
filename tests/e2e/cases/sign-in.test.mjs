// Signing in through the browser, end to end: the real shell (built against the local stand-in
// for the remote service and sign-in), its real console, and WebKit's MiniBrowser as the user's
// browser showing the remote site's pages. URLs the shell opens reach the browser through the
// tests' xdg-open; corvantine: links the browser produces reach the shell as a second launch.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { handLink, launch, makeHome, repoRoot, startedOn, waitUntil } from '../lib/app.mjs';
import { lookAt } from '../lib/axe.mjs';
import { signInThroughForm, startBrowser } from '../lib/browser.mjs';
import { consoleLogText, localRecord, shellLogText } from '../lib/observe.mjs';

// The build of `./dev run` and `./dev test`: its remote origin and sign-in host are the stand-in.
const SHELL = process.env.CV_LOCAL_SHELL_BINARY ?? join(repoRoot, 'build-local/corvantine-drovik');
const SITE = join(repoRoot, 'build-local/site');
const STAND_IN_PORT = Number(process.env.CV_STAND_IN_PORT ?? 54380);
const PASSWORD = 'correct horse battery';
const PENDING = 'corvantine:desktop-session-pending';

async function standIn() {
  const remote = await startRemoteService({ port: STAND_IN_PORT, siteDir: SITE });
  const users = {
    owner: remote.addUser({ email: 'owner@corvantine.test', password: PASSWORD, role: 'owner' }),
    member: remote.addUser({ email: 'member@corvantine.test', password: PASSWORD, role: 'member' }),
  };
  return { remote, users };
}

async function startShell() {
  const home = await makeHome();
  const browserLog = join(home, 'browser.log');
  const app = await launch({
    home,
    binary: SHELL,
    env: { PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`, FAKE_BROWSER_LOG: browserLog },
  });
  await app.session.setTimeouts({ script: 30000 });
  await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  const opened = async () => (await readFile(browserLog, 'utf8').catch(() => '')).split('\n').filter(Boolean);
  return { app, home, shell: app.session, opened };
}

// Clicks the first element matching `selector` whose text is `text`.
function click(session, selector, text) {
  return session.waitFor(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
     if (!el) return false; el.click(); return true;`,
    { args: [selector, text], timeoutMs: 15000 },
  );
}

const showsText = (text) => `return document.body.innerText.includes(${JSON.stringify(text)})`;
const onPath = (path) => `return location.pathname === ${JSON.stringify(path)} ? location.search || '?' : null`;

const signInInBrowser = (b, email) => signInThroughForm(b, email, PASSWORD);

async function expectNoSeriousFinding(session, view) {
  const { blocking } = await lookAt(session, view);
  assert.deepEqual(blocking, [], `${view}: ${JSON.stringify(blocking)}`);
}

test('signing in through the browser links the console, and onboarding links land once', async () => {
  const { remote, users } = await standIn();
  const { app, home, shell, opened } = await startShell();
  const browser = await startBrowser();
  const b = browser.session;
  try {
    await shell.waitFor(showsText('Welcome to Corvantine'));
    await expectNoSeriousFinding(shell, 'connect-welcome');

    await click(shell, 'button', 'Sign in');
    await waitUntil(async () => (await opened()).length === 1, 10000, 'the browser to be asked');
    const [signInUrl] = await opened();
    assert.match(signInUrl, new RegExp(`^${remote.origin}/desktop-sign-in\\?challenge=[\\w-]{43}&state=[\\w-]{22}&intent=login$`));
    await shell.waitFor(showsText('Finish in your browser. This window moves on by itself.'));
    await expectNoSeriousFinding(shell, 'connect-waiting');

    // Signed out in the browser: on to the site's sign-in, which comes back to the confirmation.
    await b.navigate(signInUrl);
    const loginQuery = await b.waitFor(onPath('/auth/login'), { timeoutMs: 15000 });
    assert.equal(new URLSearchParams(loginQuery).get('next'), new URL(signInUrl).pathname + new URL(signInUrl).search);
    await expectNoSeriousFinding(b, 'browser-login');
    await signInInBrowser(b, users.owner.email);
    await b.waitFor(showsText('Corvantine on your computer asked to sign in as owner@corvantine.test.'), { timeoutMs: 15000 });
    assert.equal(await b.execute('return document.title'), 'Sign in to the desktop app');
    await expectNoSeriousFinding(b, 'browser-confirm');

    await click(b, 'button', 'Open Corvantine signed in');
    // MiniBrowser knows no handler for the scheme: it shows its own error page for the link.
    let link = '';
    await waitUntil(async () => {
      link = await b.url();
      return link.startsWith('corvantine:');
    }, 15000, 'the browser to go to the session link');
    assert.match(link, /^corvantine:\/\/session\?code=[\w-]{40,}&state=[\w-]{22}$/);

    await handLink(home, link, SHELL);
    await shell.waitFor(onPath('/orchestrators/terminal'), { timeoutMs: 30000 });
    await lookAt(shell, 'signed-in-terminal');

    const { port } = await localRecord(shell);
    const connection = async () => (await fetch(`http://127.0.0.1:${port}/api/app/connection`)).json();
    await waitUntil(async () => (await connection()).connected === true, 15000, 'the console to be linked');
    assert.deepEqual(await connection(), { ok: true, connected: true, host: remote.origin });
    const keys = remote.directory.keys();
    assert.equal(keys.length, 1);
    assert.equal(keys[0].userId, users.owner.id);
    assert.match(keys[0].name, /^Corvantine for Linux — \d{4}-\d{2}-\d{2}$/);
    assert.deepEqual(keys[0].scopes, ['read', 'write']);

    // The verifier left the page only in the exchange body; no secret reached a log or a URL.
    const exchange = remote.requests.find((r) => r.method === 'POST' && r.url === '/api/auth/desktop-session/exchange');
    const { verifier, code } = JSON.parse(exchange.body);
    assert.deepEqual(remote.requestsCarrying(verifier).map((r) => r.url), ['/api/auth/desktop-session/exchange']);
    const stored = await shell.execute(
      `const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'));
       return { session: JSON.parse(localStorage.getItem(key)), pending: localStorage.getItem(arguments[0]) };`,
      PENDING,
    );
    assert.equal(stored.pending, null);
    assert.equal(stored.session.user.id, users.owner.id);
    const logs = (await consoleLogText(home)) +
      (await shellLogText(home));
    for (const [what, secret] of Object.entries({
      access: stored.session.access_token, refresh: stored.session.refresh_token, code, key: keys[0].key, verifier,
    })) {
      assert.ok(!logs.includes(secret), `the ${what} reached a log`);
      assert.ok(remote.requests.every((r) => !r.url.includes(secret)), `the ${what} reached a URL`);
    }

    // A reload starts a document without the record: the shell announces it again.
    await shell.execute('window.__e2eOld = true; location.reload(); return true');
    const again = await shell.waitFor('return !window.__e2eOld && document.readyState === "complete" && window.__corvantineLocal', { timeoutMs: 20000 });
    assert.equal(again.port, port);

    // Onboarding: a valid token lands once, however often the link is repeated.
    const token = randomBytes(32).toString('base64url').slice(0, 43);
    await handLink(home, `corvantine://onboard?token=${token}`, SHELL);
    assert.equal(await shell.waitFor(onPath('/dashboard/onboarding'), { timeoutMs: 15000 }), `?token=${token}`);
    await lookAt(shell, 'onboarding-token');
    await shell.execute("window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to: '/build' } })); return true");
    await shell.waitFor(onPath('/build'));
    await handLink(home, `corvantine://onboard?token=${token}`, SHELL);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await shell.execute('return location.pathname'), '/build');

    // An open link while no onboarding request waits: the terminal.
    const before = remote.requests.length;
    await handLink(home, 'corvantine://onboard', SHELL);
    await shell.waitFor(onPath('/orchestrators/terminal'), { timeoutMs: 15000 });
    const status = remote.requests.slice(before).find((r) => r.url === '/api/v1/desktop/rlo/status');
    assert.equal(status.headers.authorization, `Bearer ${keys[0].key}`);
  } finally {
    await browser.stop();
    await app.stop();
    await remote.close();
  }
});

test('the key page links the console; the connect page words every failure', async () => {
  let { remote, users } = await standIn();
  const { app, home, shell } = await startShell();
  const browser = await startBrowser();
  const b = browser.session;
  const failure = async (text, view) => {
    await shell.waitFor(showsText(text), { timeoutMs: 20000 });
    await expectNoSeriousFinding(shell, view);
  };
  const pendingState = () => shell.execute('return JSON.parse(localStorage.getItem(arguments[0])).state', PENDING);
  const sessionLink = (state) => `corvantine://session?code=${randomBytes(36).toString('base64url')}&state=${state}`;
  try {
    await shell.waitFor(showsText('Welcome to Corvantine'));

    await click(shell, 'button', 'Sign in');
    await handLink(home, sessionLink('x'.repeat(22)), SHELL);
    await failure('Signing in did not finish (state_mismatch). Choose Sign in again.', 'connect-state-mismatch');

    // The clock injected: the pending sign-in is 31 minutes old when its link arrives.
    await shell.execute(
      `const p = JSON.parse(localStorage.getItem(arguments[0])); p.at = Date.now() - 31 * 60000;
       localStorage.setItem(arguments[0], JSON.stringify(p)); return true;`,
      PENDING,
    );
    await handLink(home, sessionLink(await pendingState()), SHELL);
    await failure('That sign-in took too long. Choose Sign in again.', 'connect-expired');

    // The remote service is down when the link arrives.
    await click(shell, 'button', 'Sign in');
    await remote.close();
    await handLink(home, sessionLink(await pendingState()), SHELL);
    const host = `127.0.0.1:${STAND_IN_PORT}`;
    await failure(`Can't reach ${host}. Your network or a filter may be blocking it. Check your connection, then choose Sign in again.`, 'connect-unreachable');
    assert.ok(await shell.execute(showsText(`Can't reach ${host}. Your network or a filter may be blocking it, so signing in will not finish until it answers.`)));
    ({ remote, users } = await standIn());
    await click(shell, 'button', 'Check again');
    await shell.waitFor(`return !document.body.innerText.includes("so signing in will not finish")`, { timeoutMs: 15000 });

    // The local service view, in a new document: "Check again" finds the console through the
    // record the shell announces to every document.
    await shell.execute("location.assign('/desktop-connect?reason=sidecar_unreachable'); return true");
    await failure("This computer's local helper didn't answer", 'connect-local-service');
    await click(shell, 'button', 'Check again');
    await shell.waitFor(showsText('Welcome to Corvantine'), { timeoutMs: 15000 });

    // The browser pages that need no sign-in.
    await b.navigate(`${remote.origin}/desktop-sign-in?challenge=${'c'.repeat(42)}&state=${'s'.repeat(22)}`);
    await b.waitFor(showsText('This link did not come from the app.'));
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await b.execute('return location.pathname'), '/desktop-sign-in');
    await expectNoSeriousFinding(b, 'browser-sign-in-invalid');
    await b.navigate(`${remote.origin}/auth/desktop-return?error_description=${encodeURIComponent('Access denied by the provider')}`);
    await b.waitFor(showsText('Access denied by the provider'));
    await expectNoSeriousFinding(b, 'browser-return-failed');

    // The key page: a member who is not an admin is refused; an owner links the console.
    await b.navigate(`${remote.origin}/connect-app`);
    await click(b, 'a', 'Sign in');
    await signInInBrowser(b, users.member.email);
    await click(b, 'button', 'Mint desktop key');
    await b.waitFor(showsText('Only an admin or owner of the organisation can mint keys'), { timeoutMs: 15000 });
    await expectNoSeriousFinding(b, 'browser-key-refused');
    await b.execute('localStorage.clear(); return true');
    await b.navigate(`${remote.origin}/auth/login?next=%2Fconnect-app`);
    await signInInBrowser(b, users.owner.email);
    await click(b, 'button', 'Mint desktop key');
    const connectLink = await b.waitFor(
      `const a = [...document.querySelectorAll('a')].find((e) => e.textContent.trim() === 'Send key to the desktop app'); return a ? a.href : null;`,
      { timeoutMs: 15000 },
    );
    await expectNoSeriousFinding(b, 'browser-key-minted');
    const [key] = remote.directory.keys();
    assert.equal(connectLink, `corvantine://connect?key=${key.key}&host=${encodeURIComponent(remote.origin)}`);
    await handLink(home, connectLink, SHELL);
    await failure('This computer is linked. Sign in to open your workspace.', 'connect-linked-signed-out');
    const { port } = await localRecord(shell);
    assert.deepEqual(await (await fetch(`http://127.0.0.1:${port}/api/app/connection`)).json(), { ok: true, connected: true, host: remote.origin });
  } finally {
    await browser.stop();
    await app.stop();
    await remote.close();
  }
});
