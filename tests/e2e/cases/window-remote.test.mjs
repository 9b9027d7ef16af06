// The window belongs to the app, tried against the build made for the local stand-in
// (build-local/), whose remote service is the stand-in: the window may show the remote service's
// own pages, which get no secret and give the window back to a link or the Go menu; a connect
// link names its key's workspace before replacing the linked key; the preview pane's page never
// opens the browser. Each case ends with no secret outside the app's page (what the remote
// service and the foreign site received) and the browser opened only when the user asked.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { appId, handLink, launch, makeHome, repoRoot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck, lookAt } from '../lib/axe.mjs';
import { APP, appPath, browserOpened, clickWindowMiddle, moveShellWindow, PAGES, shellWindow, startForeignSite } from '../lib/hostile.mjs';
import { consoleLogText, localRecord, recordPageEvents, shellLogText, waitForPageEvent } from '../lib/observe.mjs';
import { openTerminalSignedIn } from '../lib/page.mjs';

const run = promisify(execFile);
const LOCAL_SHELL = process.env.CV_LOCAL_SHELL_BINARY ?? join(repoRoot, 'build-local/corvantine-drovik');
const SITE = join(repoRoot, 'build-local/site');
const STAND_IN_PORT = Number(process.env.CV_STAND_IN_PORT ?? 54380);

// The menu bar's action for the shell's own items, as a click on Go → Settings sends it.
const chooseGo = (item) =>
  run('gdbus', ['call', '--session', '--dest', appId, '--object-path', `/${appId.replaceAll('.', '/')}`,
    '--method', 'org.gtk.Actions.Activate', 'shell-item', `[<'${item}'>]`, '{}']);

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
