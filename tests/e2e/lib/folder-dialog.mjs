// The shell's folder dialog as a user drives it from the keyboard, and a home in which it can be.

import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { makeHome, waitUntil } from './app.mjs';

const run = promisify(execFile);
export const xdotool = (...args) => run('xdotool', args);

// The id of the first visible window whose name matches `pattern`, once there is one.
export async function windowNamed(pattern) {
  let id = '';
  await waitUntil(async () => {
    id = (await xdotool('search', '--onlyvisible', '--name', pattern).catch(() => ({ stdout: '' }))).stdout.trim().split('\n')[0];
    return id !== '';
  }, 20000, `a window named ${pattern}`);
  return id;
}

// A home whose folder dialog opens in the current folder rather than among recent files, where
// GTK keeps Select unavailable until a file is picked and ignores a typed location.
export async function homeForFolderDialog() {
  const home = await makeHome();
  const settings = join(home, '.config/glib-2.0/settings');
  await mkdir(settings, { recursive: true });
  await writeFile(join(settings, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  return { home, env: { GSETTINGS_BACKEND: 'keyfile' } };
}

// Picks `folder` in the shell's folder dialog: the location field (Ctrl+L), the path, Enter.
// `typed()` runs once the path is in the field (a screenshot, say).
export async function pickInFolderDialog(folder, typed = async () => {}) {
  const dialog = await windowNamed('^Choose the folder');
  await xdotool('windowfocus', '--sync', dialog);
  await xdotool('key', 'ctrl+l');
  await xdotool('type', '--delay', '5', folder);
  await typed();
  await xdotool('key', 'Return');
}
