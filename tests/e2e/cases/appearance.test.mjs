// The views of signing in, the local models, the status bar and updates in the dark scheme: the
// shell's window at 1600×1000 and at its minimum size (390×620), and the remote site's pages in
// the user's browser. Each state is kept as a screenshot ("…-dark", "…-min") and judged by
// axe-core; at the minimum size nothing may run off the window's edges.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { artifactsDir, launch, makeHome, repoRoot, startedOn } from '../lib/app.mjs';
import { axeCheck, lookAt } from '../lib/axe.mjs';
import { signInThroughForm, startBrowser } from '../lib/browser.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { afterPaint, go, openStatusDetails, waitForChrome } from '../lib/desktop-chrome.mjs';
import { signInAsOperator } from '../lib/signed-in.mjs';

const run = promisify(execFile);
const DARK = { GTK_THEME: 'Adwaita:dark' };
const SITE = join(repoRoot, 'build-local/site');
const STAND_IN_PORT = Number(process.env.CV_STAND_IN_PORT ?? 54380);
const PASSWORD = 'correct horse battery';

const showsText = (text) => `return document.body.innerText.includes(${JSON.stringify(text)})`;
const isDark = "return matchMedia('(prefers-color-scheme: dark)').matches";

// Buttons, links and fields that lie past the window's left, right or top edge, outside anything
// that scrolls on purpose (the page's main area, the side bar's strip of links when narrow).
const offTheWindow = `
  const scrolls = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const style = getComputedStyle(p);
      const sideways = /auto|scroll/.test(style.overflowX) && p.scrollWidth > p.clientWidth;
      const down = /auto|scroll/.test(style.overflowY) && p.scrollHeight > p.clientHeight;
      if (sideways || down) return true;
    }
    return false;
  };
  const out = [...document.querySelectorAll('button, a[href], input, select, h1, [role="status"], [role="alert"]')]
    // The skip link waits above the window until it has the focus.
    .filter((el) => el.getClientRects().length > 0 && !el.matches('.skip-link') && !scrolls(el))
    .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && (r.left < -1 || r.right > innerWidth + 1 || r.top < -1); })
    .map((el) => el.outerHTML.slice(0, 80));
  return { sideways: document.documentElement.scrollWidth - innerWidth, out };`;

async function click(session, selector, text) {
  await session.waitFor(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
     if (!el) return false; el.click(); return true;`,
    { args: [selector, text], timeoutMs: 15000 },
  );
}

async function expectClean(session, view) {
  const { blocking } = await axeCheck(session, view);
  assert.deepEqual(blocking, [], `${view}: ${JSON.stringify(blocking)}`);
}

// Resizes the shell's X window as the user drags its corner. The menu bar takes its share of the
// height, so the page is told by its width.
async function resize(session, width, height) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  const id = stdout.trim().split('\n')[0];
  await run('xdotool', ['windowsize', '--sync', id, String(width), String(height)]).catch(() => {});
  await session.waitFor('return innerWidth === arguments[0]', { args: [width], timeoutMs: 5000 });
}

// One state of the shell's window: a screenshot at 1600×1000, then at the minimum size a
// screenshot, axe-core, and nothing off the window's side.
async function looks(session, view) {
  await afterPaint(session);
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `appearance-${view}-dark.png`), Buffer.from(await session.screenshot(), 'base64'));
  await resize(session, 390, 620);
  try {
    const { blocking } = await lookAt(session, `appearance-${view}-min`);
    assert.deepEqual(blocking, [], `${view}: ${JSON.stringify(blocking)}`);
    assert.deepEqual(await session.execute(offTheWindow), { sideways: 0, out: [] }, `${view} at the minimum size`);
  } finally {
    await resize(session, 1600, 1000);
  }
}

test('the shell’s sign-in, local models, status bar and update views in the dark scheme, at 1600×1000 and at the minimum size', async () => {
  const bundle = await makeBundle({ ollama: true });
  const home = await makeHome();
  // A slow pull keeps the first-run download in progress while it is looked at.
  const env = {
    ...DARK,
    FAKE_OLLAMA_PULL_RATE: '10e6',
    PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`,
    FAKE_BROWSER_LOG: join(home, 'browser.log'),
  };
  let app = await launch({ home, binary: bundle.binary, env });
  try {
    const s = app.session;
    await s.setTimeouts({ script: 30000 });
    await s.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await resize(s, 1600, 1000);
    assert.equal(await s.execute(isDark), true, 'the page follows the dark GTK theme');

    // The connect page: the remote service is out of reach in the test's network.
    await s.waitFor(showsText('signing in will not finish until'), { timeoutMs: 20000 });
    await looks(s, 'connect-welcome');
    await click(s, 'button', 'Sign in');
    await s.waitFor(showsText('Finish in your browser. This window moves on by itself.'));
    await s.execute("window.dispatchEvent(new CustomEvent('corvantine-session-failed', { detail: { reason: 'state_mismatch' } })); return true");
    await s.waitFor(showsText('Signing in did not finish (state_mismatch). Choose Sign in again.'));
    await looks(s, 'connect-failed');
    await s.execute("location.assign('/desktop-connect?reason=sidecar_unreachable'); return true");
    await s.waitFor(showsText("This computer's local helper didn't answer"), { timeoutMs: 20000 });
    await looks(s, 'connect-local-service');

    // A provider's code with no sign-in started here: the confirmation says so.
    await s.execute("location.assign('/auth/confirm?code=provider-code&next=%2Fbuild'); return true");
    await s.waitFor(showsText('Sign-in did not finish.'), { timeoutMs: 20000 });
    await looks(s, 'auth-confirm-failed');

    // A user whose seat is on the web.
    await signInAsOperator(s, ['counsel', 'marketplace']);
    await s.execute("location.assign('/desktop-web-seat'); return true");
    await s.waitFor(showsText('Corvantine Law is on the web.'), { timeoutMs: 20000 });
    await looks(s, 'web-seat');
    await signInAsOperator(s);
  } finally {
    await app.stop();
  }

  app = await launch({ home, binary: bundle.binary, env });
  try {
    const s = app.session;
    await s.setTimeouts({ script: 30000 });
    await s.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
    await resize(s, 1600, 1000);
    await waitForChrome(s, (c) => /^Downloading Qwen3 4B: /.test(c.banner ?? ''), { what: 'the first-run banner' });
    await go(s, '/dashboard/offline-work');
    await waitForChrome(s, (c) => c.pageState === 'ready' && /^\d+%$/.test(c.models['qwen3:4b']?.chip ?? ''), { what: 'the Local models page' });
    await looks(s, 'local-models');
    await openStatusDetails(s);
    await looks(s, 'local-models-status-details');
    await openStatusDetails(s, false);

    // The update chip while installing, with the account menu open; then a failed install.
    const update = (detail) => s.execute("window.dispatchEvent(new CustomEvent('corvantine-update', { detail: arguments[0] })); return true", detail);
    await update({ phase: 'downloading', detail: { version: '2.4.0', downloaded: 42, total: 100 } });
    await s.waitFor("return document.querySelector('.update-chip')?.textContent.trim() === 'Updating… 42%'");
    await s.execute("document.querySelector('.account-toggle').click(); return true");
    await s.waitFor("return document.querySelector('#account-menu')?.getClientRects().length > 0");
    await looks(s, 'update-installing-account-menu');
    await s.execute("document.querySelector('.account-toggle').click(); return true");
    await update({ phase: 'error', detail: { reason: 'download_failed: connection reset' } });
    await s.waitFor("return document.querySelector('.update-chip')?.textContent.trim() === 'Update failed'");
    await looks(s, 'update-failed');
  } finally {
    await app.stop();
    await bundle.remove();
  }
});

// A page of the remote site framed and sandboxed in the browser's own document, so that the
// corvantine: link it hands over goes nowhere and its own view stays to be looked at. The session
// moves into the frame once it shows `text`.
async function framed(b, origin, path, text) {
  await b.switchToFrame(null);
  await b.navigate(`${origin}/auth/login`);
  await b.execute(`const f = document.createElement('iframe');
    f.sandbox = 'allow-scripts allow-same-origin allow-forms';
    f.title = 'Remote site';
    f.src = arguments[0];
    f.style.cssText = 'position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0';
    document.body.replaceChildren(f);
    return true;`, origin + path);
  await b.waitFor("return document.querySelector('iframe').contentDocument?.body?.innerText.includes(arguments[0])",
    { args: [text], timeoutMs: 15000 });
  await b.switchToFrame(0);
}

test('the remote site’s sign-in and hand-off pages in the dark scheme', async () => {
  const remote = await startRemoteService({ port: STAND_IN_PORT, siteDir: SITE });
  const owner = remote.addUser({ email: 'owner@corvantine.test', password: PASSWORD, role: 'owner' });
  const browser = await startBrowser({ env: DARK });
  const b = browser.session;
  const o = remote.origin;
  const look = async (view) => {
    const { blocking } = await lookAt(b, `appearance-browser-${view}-dark`);
    assert.deepEqual(blocking, [], `${view}: ${JSON.stringify(blocking)}`);
  };
  try {
    await b.navigate(`${o}/auth/signup?next=%2Fconnect-app`);
    await b.waitFor(showsText('Create your account'));
    assert.equal(await b.execute(isDark), true, 'the browser page follows the dark GTK theme');
    await look('signup');
    await b.navigate(`${o}/desktop-sign-in?challenge=${'c'.repeat(42)}&state=${'s'.repeat(22)}`);
    await b.waitFor(showsText('This link did not come from the app.'));
    await look('sign-in-invalid');
    await b.navigate(`${o}/auth/desktop-return?error_description=${encodeURIComponent('Access denied by the provider')}`);
    await b.waitFor(showsText('Access denied by the provider'));
    await look('return-failed');
    await b.navigate(`${o}/auth/confirm?code=not-a-code-from-here`);
    await b.waitFor(showsText('Sign-in did not finish.'), { timeoutMs: 15000 });
    await look('auth-confirm-failed');

    await framed(b, o, '/auth/desktop-return?code=provider-code&provider=github&next=%2Fbuild', 'Returning to Corvantine…');
    assert.equal(await b.execute("return document.querySelector('a.button').href"), 'corvantine://auth?code=provider-code&provider=github&next=%2Fbuild');
    await look('return-returning');
    await b.switchToFrame(null);

    await b.navigate(`${o}/connect-app`);
    await click(b, 'a', 'Sign in');
    await b.waitFor(showsText('Sign in to Corvantine'));
    await look('login');
    await signInThroughForm(b, owner.email, PASSWORD);
    await b.waitFor(showsText('Mint desktop key'), { timeoutMs: 15000 });
    await look('key-page');
    await click(b, 'button', 'Mint desktop key');
    await b.waitFor(showsText('Send key to the desktop app'), { timeoutMs: 15000 });
    await look('key-minted');

    const signIn = `/desktop-sign-in?challenge=${'c'.repeat(43)}&state=${'s'.repeat(22)}&intent=login`;
    await framed(b, o, signIn, 'asked to sign in as owner@corvantine.test');
    await look('sign-in-confirm');
    await click(b, 'button', 'Open Corvantine signed in');
    await b.waitFor(showsText('Returning to Corvantine…'), { timeoutMs: 15000 });
    assert.match(await b.execute("return [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Open Corvantine').href"),
      /^corvantine:\/\/session\?code=[\w-]{40,}&state=s{22}$/);
    await look('sign-in-returning');
  } finally {
    await b.switchToFrame(null).catch(() => {});
    await browser.stop();
    await remote.close();
  }
});
