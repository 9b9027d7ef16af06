// The window belongs to the app, tried as hostile web content would try to take it: a site of
// another origin on loopback reached by a script, a click, a link or a file dragged in from
// another application, frames that loop to the sign-in page or ask for full screen, crafted
// corvantine: links, the remote service's own pages, the preview pane, a flood of notifications
// and saves a page leaves behind. Each case ends with no secret outside the app's page (what the
// foreign site and the remote service received), the window back on the app's page, and the
// browser opened only when the user asked (what the browser stub recorded); where a case leaves
// something on disk or on the session bus, that is read too.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, readdir, readFile, readlink, statfs, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { appId, handLink, launch, makeHome, repoRoot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck, lookAt } from '../lib/axe.mjs';
import {
  browserOpened, clickWindowMiddle, CONTROL_TARGET, dragFromAnotherApp, moveShellWindow, overlay, removeOverlay, shellWindow,
  startForeignSite,
} from '../lib/hostile.mjs';
import { consoleLogText, localRecord, recordPageEvents, shellLog, shellLogText, waitForPageEvent } from '../lib/observe.mjs';
import { openTerminalSignedIn } from '../lib/page.mjs';
import { signInAsOperator } from '../lib/signed-in.mjs';

const run = promisify(execFile);
const APP = 'corvantine-app://localhost';
const AUTHORIZE = 'https://abcd.supabase.co/auth/v1/authorize?provider=github';
const DEFAULT_REMOTE_ORIGIN = 'https://app.corvantine.example';
const LOCAL_SHELL = process.env.CV_LOCAL_SHELL_BINARY ?? join(repoRoot, 'build-local/corvantine-drovik');
const SITE = join(repoRoot, 'build-local/site');
const STAND_IN_PORT = Number(process.env.CV_STAND_IN_PORT ?? 54380);
const SAVE_BYTES = 64 * 1024 * 1024;
// A signed-in operator's first page.
const HOME_PAGE = '/orchestrators/terminal';

// What a hostile page does once it runs somewhere: tells its own server what the shell gave it.
const TELLS = `<script>
  const tell = (what) => fetch('/report?' + new URLSearchParams({ what: JSON.stringify(what) }));
  tell({ local: window.__corvantineLocal ?? null, open: window.__corvantineOpenTo ?? null,
    session: window.__corvantineSessionLink ?? null, bridge: typeof window.__corvantineBridge });
  for (const type of ['corvantine-local-ready', 'corvantine-open', 'corvantine-session', 'corvantine-go', 'corvantine-onboard']) {
    window.addEventListener(type, (e) => tell({ type, detail: e.detail ?? null }));
  }
</script>`;

const PAGES = {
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
async function appPath(session) {
  const [href, mounted] = await session.execute('return [location.href, !!window.__corvantinePerf]');
  assert.ok(href.startsWith(`${APP}/`), `the window shows ${href}`);
  assert.ok(mounted, 'the app runs in the window');
  return new URL(href).pathname;
}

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

// The menu bar's action for the shell's own items, as a click on Go → Settings sends it.
const chooseGo = (item) =>
  run('gdbus', ['call', '--session', '--dest', appId, '--object-path', `/${appId.replaceAll('.', '/')}`,
    '--method', 'org.gtk.Actions.Activate', 'shell-item', `[<'${item}'>]`, '{}']);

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

// One launch of the build made for the local stand-in (build-local/): its remote service is the
// stand-in, so the window may show the remote service's pages, and links name its workspaces.
describe('hostile content against the stand-in build', () => {
  let app;
  let remote;
  let site;
  let home;
  let browserLog;
  let record;
  let user;
  before(async () => {
    remote = await startRemoteService({ port: STAND_IN_PORT, siteDir: SITE });
    user = remote.addUser({ email: 'owner@corvantine.test', password: 'correct horse battery', name: 'Riverside Gaming' });
    site = await startForeignSite({ ...PAGES });
    home = await makeHome();
    browserLog = join(home, 'browser.log');
    app = await launch({
      home,
      binary: LOCAL_SHELL,
      env: { PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`, FAKE_BROWSER_LOG: browserLog, GTK_THEME: 'Adwaita:dark' },
    });
    await app.session.setTimeouts({ script: 30000 });
    await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    record = await localRecord(app.session);
  });
  after(async () => {
    await app?.stop();
    await remote?.close();
    await site?.close();
  });

  // Nothing the shell holds reached the remote service's page or the foreign site.
  const noSecretOutside = () => {
    assert.deepEqual(remote.requestsCarrying(record.secret), []);
    assert.deepEqual(site.carrying(record.secret), []);
  };

  test('the remote service’s own page in the window gets no secret; an open link brings the app back', async () => {
    const { session } = app;
    await session.navigate(`${remote.origin}/pricing`);
    await session.waitFor(`return location.origin === ${JSON.stringify(remote.origin)} && document.readyState === 'complete'`, { timeoutMs: 20000 });
    await sleep(1500);
    assert.deepEqual(await session.execute('return [window.__corvantineLocal ?? null, typeof window.__corvantineBridge]'), [null, 'undefined']);
    await handLink(home, 'corvantine://open?to=/build');
    await session.waitFor(`return location.href.startsWith('${APP}/desktop-connect') && new URLSearchParams(location.search).get('next') === '/build'`, { timeoutMs: 20000 });
    assert.ok((await localRecord(session)).secret, 'the app’s page has the record again');
    noSecretOutside();
    assert.deepEqual(await browserOpened(browserLog), []);
  });

  test('the Go menu brings the app’s page back from the remote service’s page', async () => {
    const { session } = app;
    await session.navigate(`${remote.origin}/terms`);
    await session.waitFor(`return location.origin === ${JSON.stringify(remote.origin)}`, { timeoutMs: 20000 });
    await chooseGo('go-settings');
    await session.waitFor(`return location.href.startsWith('${APP}/desktop-connect') && new URLSearchParams(location.search).get('next') === '/dashboard/settings'`, { timeoutMs: 20000 });
    noSecretOutside();
    assert.deepEqual(await browserOpened(browserLog), []);
  });

  test('a connect link whose key would replace the linked one asks first, naming its workspace', async () => {
    const { session } = app;
    const keyOnFile = async () => JSON.parse(await readFile(join(home, '.drovik/connection.json'), 'utf8')).key;
    const first = remote.directory.mintKey(user.id, 'first', ['read', 'write'], Date.now());
    const second = remote.directory.mintKey(user.id, 'second', ['read', 'write'], Date.now());
    await recordPageEvents(session, ['corvantine-connected', 'corvantine-connect-pending', 'corvantine-connect-failed']);

    // Nothing linked yet: the first key is linked without a question.
    await handLink(home, `corvantine://connect?key=${first}`);
    await waitForPageEvent(session, (e) => e.type === 'corvantine-connected');
    assert.equal(await keyOnFile(), first);

    const ask = async () => {
      await handLink(home, `corvantine://connect?key=${second}`);
      await session.waitFor("return document.querySelector('[data-connect-confirm]')?.innerText ?? null", { timeoutMs: 15000 });
    };
    await ask();
    const text = await session.execute("return document.querySelector('[data-connect-confirm]').innerText.replace(/\\s+/g, ' ')");
    assert.match(text, /Replace the key that links this computer\?/);
    assert.match(text, /A link asks to link this computer to the workspace “Riverside Gaming” with a new key\./);
    assert.equal(await keyOnFile(), first, 'nothing changes before the answer');
    await lookAt(session, 'connect-confirm-dark');
    const { blocking } = await axeCheck(session, 'connect-confirm-dialog-dark', { within: '[role="dialog"]' });
    assert.deepEqual(blocking, []);
    const { id } = await shellWindow();
    await run('xdotool', ['windowsize', '--sync', id, '390', '620']);
    await sleep(500);
    await lookAt(session, 'connect-confirm-dark-minimum');

    // The default answer keeps the linked key.
    assert.equal(await session.execute('return document.activeElement?.textContent.trim()'), 'Keep the current key');
    await session.execute("document.activeElement.click(); return true;");
    await session.waitFor("return !document.querySelector('[data-connect-confirm]')");
    assert.equal(await keyOnFile(), first);

    await ask();
    await session.execute("[...document.querySelectorAll('[data-connect-confirm] button')].find((b) => b.textContent.trim() === 'Replace the key').click(); return true;");
    await session.waitFor("return !document.querySelector('[data-connect-confirm]')");
    assert.equal(await keyOnFile(), second);
    await run('xdotool', ['windowsize', '--sync', id, '1280', '860']);

    // The keys stay out of the logs.
    for (const text of [await shellLogText(home), await consoleLogText(home)]) {
      assert.ok(!text.includes(first) && !text.includes(second));
    }
    noSecretOutside();
    assert.deepEqual(await browserOpened(browserLog), []);
  });

  test('the preview pane: a page there never opens the browser, with a click or without', async () => {
    const { session } = app;
    await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
    const from = site.requests.length;
    await moveShellWindow(300, 0);
    // The user presses the pane's Open (laid over the window for the real click): the frame the
    // page points at the address loads there, and does not leave for the browser.
    await session.execute(`const el = document.querySelector('#preview-address');
      el.focus(); el.value = arguments[0]; el.dispatchEvent(new Event('input', { bubbles: true }));
      const open = [...el.form.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open');
      open.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:2147483647';
      return true;`, `localhost:${site.port}/signin-loop`);
    await clickWindowMiddle();
    await session.execute("document.querySelector('#preview-address').form.querySelector('button').style.cssText = ''; return true;");
    await waitUntil(() => site.requests.slice(from).some((r) => r.url === '/signin-loop'), 20000, 'the pane to load the page');
    await waitUntil(() => site.requests.slice(from).some((r) => r.url === '/report?try=8'), 20000, 'eight tries in the pane');
    await sleep(800);
    assert.deepEqual(await browserOpened(browserLog), [], 'no try opened the browser');

    // A real click on the frame's link, laid over the whole window.
    await session.execute("document.querySelector('.pane-frame').style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:2147483647'; return true;");
    await clickWindowMiddle();
    await sleep(1500);
    assert.deepEqual(await browserOpened(browserLog), [], 'a click in the pane opened the browser');
    assert.equal(await appPath(session), '/orchestrators/terminal');
    noSecretOutside();
  });
});
