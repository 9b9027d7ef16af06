import { describe, expect, it } from 'vitest';
import { createFolderPicker, PICK_FAILED } from '@desktop/shell/folder-picker.js';
import { fakeBridge, FakeWindow } from '../fakes.js';

const reject = (text) => () => Promise.reject(text);

function withBridge(handlers) {
  const win = new FakeWindow();
  win.__corvantineBridge = fakeBridge(handlers);
  return win;
}

describe('pickLocalFolder', () => {
  it.each([
    { name: 'a folder', handlers: { pick_folder: () => '/Users/ana/app' }, result: { kind: 'picked', path: '/Users/ana/app' } },
    { name: 'cancel', handlers: { pick_folder: () => null }, result: { kind: 'cancelled' } },
    { name: 'an empty answer', handlers: { pick_folder: () => '' }, result: { kind: 'cancelled' } },
    { name: 'a relative path', handlers: { pick_folder: () => 'Users/ana' }, result: { kind: 'failed', message: PICK_FAILED } },
    { name: 'a control character', handlers: { pick_folder: () => '/Users/a\u0007b' }, result: { kind: 'failed', message: PICK_FAILED } },
    { name: 'not text', handlers: { pick_folder: () => ({ path: '/x' }) }, result: { kind: 'failed', message: PICK_FAILED } },
    {
      name: 'a shell without the command, then cancel',
      handlers: { 'plugin:dialog|open': () => null },
      result: { kind: 'cancelled' },
      commands: ['pick_folder', 'plugin:dialog|open'],
    },
    {
      name: 'a refused command, then a pick',
      handlers: { pick_folder: reject('Command pick_folder not allowed by ACL'), 'plugin:dialog|open': () => '/srv/x' },
      result: { kind: 'picked', path: '/srv/x' },
    },
    { name: 'a failing dialog task', handlers: { pick_folder: reject('dialog_task_failed: gone') }, result: { kind: 'failed', message: PICK_FAILED }, commands: ['pick_folder'] },
    { name: 'a failing fallback', handlers: { pick_folder: reject('unknown command') }, result: { kind: 'failed', message: PICK_FAILED } },
  ])('$name', async ({ handlers, result, commands }) => {
    const win = withBridge(handlers);
    expect(await createFolderPicker(win).pickLocalFolder()).toEqual(result);
    if (commands) expect(win.__corvantineBridge.calls.map((c) => c.name)).toEqual(commands);
  });

  it('asks with its title and dialog options', async () => {
    const win = withBridge({ 'plugin:dialog|open': () => null });
    await createFolderPicker(win).pickLocalFolder();
    expect(win.__corvantineBridge.calls.map((c) => c.args)).toEqual([
      { title: 'Choose the folder to link' },
      { options: { directory: true, multiple: false, title: 'Choose the folder to link' } },
    ]);
  });

  it('is unavailable without the shell and shares an open dialog', async () => {
    expect(await createFolderPicker(new FakeWindow()).pickLocalFolder()).toEqual({ kind: 'unavailable' });
    let answer;
    const win = withBridge({ pick_folder: () => new Promise((resolve) => (answer = resolve)) });
    const picker = createFolderPicker(win);
    const first = picker.pickLocalFolder();
    const second = picker.pickLocalFolderPath();
    await new Promise((resolve) => setTimeout(resolve, 0));
    answer('/a');
    expect(await first).toEqual({ kind: 'picked', path: '/a' });
    expect(await second).toBe('/a');
    expect(win.__corvantineBridge.calls).toHaveLength(1);
  });
});
