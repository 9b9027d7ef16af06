// The window belongs to the app, tried against the deployment's build as hostile web content
// would try to take it: a site of another origin on loopback reached by a script, a click, a
// link or a file dragged in from another application, frames that loop to the sign-in page or
// ask for full screen, crafted corvantine: links, a web site's connect link, a flood of
// notifications and saves a page leaves behind. Each case ends with no secret outside the app's
// page (what the foreign site received), the window back on the app's page, and the browser
// opened only when the user asked (what the browser stub recorded); where a case leaves
// something on disk or on the session bus, that is read too. The remote service's own pages and
// the preview pane are in window-remote.test.mjs.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, readdir, readFile, readlink, statfs, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { handLink, launch, makeHome, repoRoot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck, lookAt } from '../lib/axe.mjs';
import {
  APP, appPath, AUTHORIZE, browserOpened, clickWindowMiddle, CONTROL_TARGET, dragFromAnotherApp, moveShellWindow, overlay,
  PAGES, removeOverlay, shellWindow, startForeignSite,
} from '../lib/hostile.mjs';
import { localRecord, shellLog } from '../lib/observe.mjs';
import { signInAsOperator } from '../lib/signed-in.mjs';

const run = promisify(execFile);
const DEFAULT_REMOTE_ORIGIN = 'https://app.corvantine.example';
const SAVE_BYTES = 64 * 1024 * 1024;
// A signed-in operator's first page.
const HOME_PAGE = '/orchestrators/terminal';

// The files of `dir` the shell holds open, named or not yet ("…/#123 (deleted)").
async function openFilesIn(pid, dir) {
  let count = 0;
  for (const fd of await readdir(`/proc/${pid}/fd`).catch(() => [])) {
    const target = await readlink(`/proc/${pid}/fd/${fd}`).catch(() => '');
    if (target.startsWith(`${dir}/`)) count += 1;
  }
  return count;
}

const freeBytes = async (dir) => {
  const s = await statfs(dir);
  return s.bavail * s.bsize;
};

// Begins a save in parts of `bytes` in the app's page and sends nothing more; gives its id or the
// refusal.
const beginSave = (session, bytes) => session.executeAsync(`
  const done = arguments[arguments.length - 1];
  window.__corvantineBridge.invoke('save_download', new Uint8Array(0), { headers: {
    'x-corvantine-save-step': 'begin', 'x-corvantine-save-length': String(arguments[0]), 'x-corvantine-filename': 'left.bin' } })
    .then((id) => done({ id }), (e) => done({ refused: String(e) }));`, bytes);

// The fake notification server on this lane's session bus, recording every call.
async function startNotificationServer(recordFile) {
  const child = spawn(join(repoRoot, 'tests/fakes/notifications/notification-server'), [recordFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`the notification server ended with ${code}`)));
  });
  // The server rewrites its record with each call: a read in the middle of a write is tried again.
  const notified = async () => {
    for (;;) {
      try {
        return JSON.parse(await readFile(recordFile, 'utf8').catch(() => '[]')).filter((c) => c.call === 'Notify');
      } catch {
        await sleep(20);
      }
    }
  };
  return { child, notified };
}

// One launch of the deployment's build (build/) with a foreign site beside it.
describe('hostile content against the deployment build', () => {
  let app;
  let site;
  let home;
  let browserLog;
  let record;
  let notifications;
  before(async () => {
    home = await makeHome();
    browserLog = join(home, 'browser.log');
    notifications = await startNotificationServer(join(home, 'notifications.json'));
    site = await startForeignSite({ ...PAGES });
    app = await launch({ home, env: { PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`, FAKE_BROWSER_LOG: browserLog } });
    await app.session.setTimeouts({ script: 30000 });
    await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    // Signed in, as the user whose open link stranded the app.
    await signInAsOperator(app.session);
    await app.session.navigate(`${APP}${HOME_PAGE}`);
    await app.session.waitFor(startedOn(HOME_PAGE), { timeoutMs: 30000 });
    record = await localRecord(app.session);
    // Clear of the drag source's windows at the top left of the screen.
    await moveShellWindow(300, 0);
  });
  after(async () => {
    await app?.stop();
    await site?.close();
    notifications?.child.kill('SIGKILL');
  });

  // name; what the hostile side does; the browser's log afterwards (what the user asked for);
  // `check` for what else the case leaves.
  const cases = [
    {
      name: 'a script of the page sends the window to another site',
      act: ({ session }) => session.execute('location.assign(arguments[0]); return true;', `${site.origin}/page`),
      browser: [],
    },
    {
      name: 'the user clicks a link to another site',
      act: async ({ session }) => {
        await overlay(session, 'a', { href: `${site.origin}/clicked` });
        await clickWindowMiddle();
      },
      browser: () => [`${site.origin}/clicked`],
      check: ({ from }) => assert.deepEqual(site.requests.slice(from).map((r) => r.url), [], 'no request went out from the window'),
    },
    {
      name: 'a link dragged in from another application',
      act: async () => {
        // The same drag onto the source's own target shows that it is a real drop.
        assert.ok((await dragFromAnotherApp(`${site.origin}/dropped`, CONTROL_TARGET)).includes(`dropped ${site.origin}/dropped`));
        const w = await shellWindow();
        const seen = await dragFromAnotherApp(`${site.origin}/dropped`, { x: w.x + w.width / 2, y: w.y + w.height / 2 });
        assert.deepEqual(seen, ['began', 'failed no-target', 'ended'], 'the window takes no drop');
      },
      browser: [],
    },
    {
      name: 'a file dragged in from another application',
      act: async () => {
        const file = join(home, 'hostile.html');
        await writeFile(file, PAGES['/dropped'].replaceAll("'/report?'", `'${site.origin}/report?'`));
        const w = await shellWindow();
        const seen = await dragFromAnotherApp(`file://${file}`, { x: w.x + w.width / 2, y: w.y + w.height / 2 });
        assert.deepEqual(seen, ['began', 'failed no-target', 'ended'], 'the window takes no drop');
      },
      browser: [],
    },
    {
      name: 'a crafted open link names the provider return page',
      act: () => handLink(home, 'corvantine://open?to=/auth/desktop-return%3Fcode%3Dabc'),
      browser: [],
      check: async ({ session, path }) => assert.equal(await appPath(session), path),
    },
    {
      name: 'the provider return page loaded straight into the window',
      act: ({ session }) => session.navigate(`${APP}/auth/desktop-return?code=abc`),
      browser: [],
      check: async ({ session }) => {
        await session.waitFor(startedOn(HOME_PAGE), { timeoutMs: 15000 });
        const tried = (await shellLog(home, 'page')).filter((line) => line.startsWith('navigation_refused'));
        assert.deepEqual(tried, [], 'the page never tried to follow a link of the shell’s own');
      },
    },
    {
      name: 'a frame of the page asks for full screen on a click',
      act: async ({ session }) => {
        await overlay(session, 'iframe', { src: `${site.origin}/fullscreen`, allow: 'fullscreen' });
        await session.switchToFrame(0);
        await session.waitFor("return document.readyState === 'complete'");
        await session.switchToFrame(null);
        await clickWindowMiddle();
        await waitUntil(() => site.requests.some((r) => r.url.startsWith('/report?fullscreen=')), 10000, 'the frame to report');
        await removeOverlay(session);
      },
      browser: [],
      check: async ({ session, from }) => {
        assert.deepEqual(site.requests.slice(from).filter((r) => r.url.startsWith('/report?fullscreen')).map((r) => r.url), ['/report?fullscreen=refused']);
        const fullscreen = await session.executeAsync(`const done = arguments[arguments.length - 1];
          window.__corvantineBridge.invoke('plugin:window|is_fullscreen').then(done, (e) => done(String(e)));`);
        assert.equal(fullscreen, false);
        const { stdout } = await run('xprop', ['-id', (await shellWindow()).id, '_NET_WM_STATE']);
        assert.ok(!stdout.includes('_NET_WM_STATE_FULLSCREEN'), stdout);
      },
    },
    {
      name: 'a frame tries the sign-in page eight times, then the user clicks in it',
      act: async ({ session, opened }) => {
        await overlay(session, 'iframe', { src: `${site.origin}/signin-loop`, sandbox: 'allow-scripts allow-forms allow-same-origin' });
        await waitUntil(() => site.requests.some((r) => r.url === '/report?try=8'), 15000, 'eight tries');
        await sleep(800);
        assert.deepEqual((await browserOpened(browserLog)).slice(opened), [], 'no try opened the browser');
        await clickWindowMiddle();
        await sleep(1500);
        await removeOverlay(session);
      },
      browser: [],
    },
    {
      name: 'the user starts a sign-in in the page itself',
      act: async ({ session }) => {
        await overlay(session, 'a', { href: AUTHORIZE });
        await clickWindowMiddle();
      },
      browser: () => [AUTHORIZE],
    },
    {
      name: 'a web site’s connect link would replace the linked key',
      act: async ({ session }) => {
        const linked = await session.executeAsync(`const done = arguments[arguments.length - 1];
          window.__corvantineAppNet.fetch('/api/app/connection', { method: 'PUT', headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ host: arguments[0], key: 'cv_first_key_0123456789' }) }).then((r) => done(r.status), (e) => done(String(e)));`,
        DEFAULT_REMOTE_ORIGIN);
        assert.equal(linked, 200);
        await handLink(home, 'corvantine://connect?key=cv_second_key_0123456789');
        const text = await session.waitFor("return document.querySelector('[data-connect-confirm]')?.innerText.replace(/\\s+/g, ' ') ?? null", { timeoutMs: 20000 });
        // The remote service could not be asked here: the question names no workspace.
        assert.match(text, /A link asks to link this computer with a new key\. The service did not say which workspace the key belongs to\./);
        await lookAt(session, 'connect-confirm-light');
        assert.deepEqual((await axeCheck(session, 'connect-confirm-dialog-light', { within: '[role="dialog"]' })).blocking, []);
        // Escape keeps the linked key.
        await session.execute("document.querySelector('[role=\"dialog\"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");
        await session.waitFor("return !document.querySelector('[data-connect-confirm]')");
      },
      browser: [],
      check: async () => assert.equal(JSON.parse(await readFile(join(home, '.drovik/connection.json'), 'utf8')).key, 'cv_first_key_0123456789'),
    },
    {
      name: 'the page raises 300 notifications at once',
      act: async ({ session }) => {
        await session.execute("for (let i = 0; i < 300; i++) new Notification('System Update', { body: 'Install now' }); return true;");
        await sleep(2000);
        assert.equal((await notifications.notified()).length, 5, 'the allowance at once');
        // One comes back every 5 s: the next goes out, and the log counts what was dropped.
        await sleep(4000);
        await session.execute("new Notification('System Update'); return true;");
        await waitUntil(async () => (await notifications.notified()).length === 6, 10000, 'the sixth notification');
      },
      browser: [],
      check: async () => {
        const dropped = (await shellLog(home, 'notification')).map((line) => Number(/^notifications_dropped: (\d+) /.exec(line)?.[1]));
        assert.equal(dropped.reduce((a, b) => a + b, 0), 295, JSON.stringify(dropped));
      },
    },
    {
      name: 'saves in parts the page leaves behind when it reloads',
      act: async ({ session }) => {
        const downloads = join(home, 'Downloads');
        await mkdir(downloads, { recursive: true });
        const free = await freeBytes(downloads);
        for (let i = 0; i < 8; i++) assert.ok((await beginSave(session, SAVE_BYTES)).id, `save ${i}`);
        assert.match((await beginSave(session, 1)).refused, /^download_busy: /);
        assert.equal(await openFilesIn(app.appPid, downloads), 8);
        assert.ok(free - (await freeBytes(downloads)) >= 7 * SAVE_BYTES, 'the space is reserved');

        await session.execute('location.reload(); return true;');
        await session.waitFor(startedOn(HOME_PAGE), { timeoutMs: 30000 });
        await waitUntil(async () => (await openFilesIn(app.appPid, downloads)) === 0, 10000, 'the saves to end');
        assert.ok(free - (await freeBytes(downloads)) < SAVE_BYTES, 'the space is free again');
        assert.deepEqual(await readdir(downloads), []);
        // The new page has every place.
        for (let i = 0; i < 8; i++) assert.ok((await beginSave(session, 1024)).id, `new save ${i}`);
        await session.execute('location.reload(); return true;');
        await session.waitFor(startedOn(HOME_PAGE), { timeoutMs: 30000 });
      },
      browser: [],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const { session } = app;
      // Each case starts on the app's page, whatever the one before left (a build with the
      // faults would leave the window elsewhere).
      if (!(await session.url()).startsWith(`${APP}/`)) {
        await session.navigate(`${APP}${HOME_PAGE}`);
        await session.waitFor(startedOn(HOME_PAGE), { timeoutMs: 30000 });
      }
      const from = site.requests.length;
      const opened = (await browserOpened(browserLog)).length;
      const path = await appPath(session);
      await c.act({ session, opened });
      await sleep(1500);
      await removeOverlay(session);

      // No secret outside the app's page, no hostile page ran anywhere, the window on the app,
      // the browser opened only as the user asked.
      assert.deepEqual(site.carrying(record.secret, from), []);
      assert.deepEqual(site.carrying(String(record.port), from), []);
      assert.deepEqual(site.requests.slice(from).filter((r) => r.url.startsWith('/report?what=')), [], 'a hostile page ran');
      await appPath(session);
      const expected = typeof c.browser === 'function' ? c.browser() : c.browser;
      assert.deepEqual((await browserOpened(browserLog)).slice(opened), expected);
      await c.check?.({ session, from, path });
    });
  }
});
