// The Go menu of the real window: the menu bar reads application menu, File, Edit, View, Go,
// Window, Help, and choosing an item tells the page where to go.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { appId, launch, startedOn } from '../lib/app.mjs';
import { recordPageEvents, waitForPageEvent } from '../lib/observe.mjs';

const run = promisify(execFile);
const objectPath = '/' + appId.replaceAll('.', '/');

// The menu model the application exports on D-Bus, as a flat list of labels and actions.
async function exportedMenu() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', appId, '--object-path',
    `${objectPath}/menus/menubar`, '--method', 'org.gtk.Menus.Start', '[0, 1, 2, 3, 4, 5, 6, 7, 8]']);
  return stdout;
}

// Chooses a shell menu item the way a click does: by activating its action with the item's id.
function choose(itemId) {
  return run('gdbus', ['call', '--session', '--dest', appId, '--object-path', objectPath,
    '--method', 'org.gtk.Actions.Activate', 'shell-item', `[<'${itemId}'>]`, '{}']);
}

test('the Go menu stands between View and Window and its items reach the page', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const menu = await exportedMenu();
    const titles = [...menu.matchAll(/'label': <'([^']+)'>/g)].map((m) => m[1]);
    const top = ['Corvantine', 'File', 'Edit', 'View', 'Go', 'Window', 'Help'];
    assert.deepEqual(titles.filter((t) => top.includes(t)).slice(0, 7), top);
    for (const label of ['Home', 'Build', 'Local models', 'Settings']) {
      assert.ok(titles.includes(label), `${label} in ${titles.join(', ')}`);
    }

    await recordPageEvents(session, ['corvantine-go']);
    const cases = [
      ['go-models', '/dashboard/offline-work'],
      ['go-home', '/dashboard/decisions'],
    ];
    for (const [id, to] of cases) {
      await choose(id);
      const event = await waitForPageEvent(session, (e) => e.detail?.to === to);
      assert.deepEqual(event.detail, { to });
    }
  } finally {
    await app.stop();
  }
});
