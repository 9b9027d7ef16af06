// Every page the real window can show speaks of this computer, never of a Mac: the connect pages
// before sign-in, each item of the Go menu, and every route of the page's router (whatever the
// route guard makes of it), with every fold opened and the status bar's details shown. Each page
// is kept as a screenshot; the pages new to this build are looked at by axe-core as well and must
// have no serious finding.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { mkdir, readFile, writeFile } from 'node:fs/promises';

import { appId, artifactsDir, launch, makeHome, repoRoot, startedOn } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { afterPaint, openStatusDetails } from '../lib/desktop-chrome.mjs';
import { USER_ID, signInBeforeLaunch } from '../lib/signed-in.mjs';

const run = promisify(execFile);
const objectPath = '/' + appId.replaceAll('.', '/');
const NEW_VIEWS = new Set(['/dashboard/pathways', '/dashboard/settings/agents']);

// The paths the router names: its own file and the browser pages it takes in. Dynamic segments
// stand for a page that does not exist.
async function routerPaths() {
  const files = ['web/src/router.js', 'web/desktop/browser/routes.js'];
  const paths = new Set();
  for (const file of files) {
    const source = await readFile(join(repoRoot, file), 'utf8');
    for (const [, path] of source.matchAll(/\bpath: '([^']*)'/g)) {
      paths.add(path.includes(':') ? '/no-such-page' : `/${path.replace(/^\//, '')}`);
    }
  }
  return [...paths];
}

// Everything on the page a person can read: its text with every fold open, the title, and the
// names, hints and placeholders of its elements.
const readableText = `
  for (const details of document.querySelectorAll('details')) details.open = true;
  const found = [document.title, document.body.innerText];
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt], option')) {
    for (const name of ['title', 'aria-label', 'placeholder', 'alt']) if (el.hasAttribute(name)) found.push(el.getAttribute(name));
    if (el.tagName === 'OPTION') found.push(el.textContent);
  }
  return found.join('\\n');`;

// Waits until the page at `path` has stopped changing (lazy pages, first readings), then gives
// what the user reads there, where the mentions of a Mac are.
async function wordsOf(session, view) {
  let last = null;
  for (let i = 0; i < 50; i++) {
    await new Promise((r) => setTimeout(r, 200));
    const now = await session.execute('return location.pathname + "\\n" + document.body.innerText');
    if (now === last) break;
    last = now;
  }
  await afterPaint(session);
  const path = await session.execute('return location.pathname');
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `words-${view}.png`), Buffer.from(await session.screenshot(), 'base64'));
  const { blocking } = NEW_VIEWS.has(path) ? await axeCheck(session, `words-${view}`) : { blocking: [] };
  await openStatusDetails(session).catch(() => {});
  const text = await session.execute(readableText);
  await openStatusDetails(session, false).catch(() => {});
  const macs = [...text.matchAll(/[^\n]{0,50}\bMac\b[^\n]{0,50}/g)].map((m) => m[0]);
  return { path, macs, blocking };
}

const slug = (path) => path.replace(/^\//, '').replaceAll('/', '-').replaceAll('?', '-').replaceAll('=', '-') || 'root';

// Moves the router as a link in the page does, without reloading.
const navigate = (session, path) =>
  session.execute("history.pushState({}, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate')); return true;", path);

test('no page of the window names a Mac', async () => {
  const home = await makeHome();
  const found = {};
  const blocking = {};
  const take = (view, result) => {
    if (result.macs.length) found[view] = result.macs;
    if (result.blocking.length) blocking[view] = result.blocking;
  };

  // Signed out: the connect page, and its view of a local service that did not answer.
  let app = await launch({ home });
  try {
    await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    take('signed-out-connect', await wordsOf(app.session, 'signed-out-connect'));
    await navigate(app.session, '/desktop-connect?reason=sidecar_unreachable');
    take('signed-out-sidecar', await wordsOf(app.session, 'signed-out-sidecar'));
  } finally {
    await app.stop();
  }

  // Signed in with both seats, so the status bar shows its seat switch too.
  await signInBeforeLaunch({ home });
  app = await launch({ home });
  try {
    const { session } = app;
    await session.setTimeouts({ script: 30000 });
    await session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
    await session.execute(`const key = 'corvantine:desktop-seats:v1:' + arguments[0];
      localStorage.setItem(key, JSON.stringify({ seats: ['operator', 'counsel', 'marketplace'], at: Date.now() })); return true;`,
    USER_ID);

    // The Go menu, as its items are chosen.
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', appId, '--object-path',
      `${objectPath}/menus/menubar`, '--method', 'org.gtk.Menus.Start', '[0, 1, 2, 3, 4, 5, 6, 7, 8]']);
    const goItems = [...new Set([...stdout.matchAll(/'(go-[a-z-]+)'/g)].map((m) => m[1]))];
    assert.ok(goItems.length >= 4, `Go items: ${goItems.join(', ')}`);
    for (const item of goItems) {
      await run('gdbus', ['call', '--session', '--dest', appId, '--object-path', objectPath,
        '--method', 'org.gtk.Actions.Activate', 'shell-item', `[<'${item}'>]`, '{}']);
      const result = await wordsOf(session, `menu-${item}`);
      assert.notEqual(result.path, '/desktop-connect', `${item} left the signed-in pages`);
      take(`menu ${item} (${result.path})`, result);
    }

    // Every route of the router.
    const paths = await routerPaths();
    assert.ok(paths.includes('/dashboard/pathways') && paths.includes('/dashboard/settings/agents'), paths.join(', '));
    for (const path of paths) {
      await navigate(session, path);
      const result = await wordsOf(session, `route-${slug(path)}`);
      take(`${path} (shown at ${result.path})`, result);
    }
  } finally {
    await app.stop();
  }

  assert.deepEqual(found, {}, 'texts that name a Mac');
  assert.deepEqual(blocking, {}, 'serious or critical axe findings on the new views');
});
