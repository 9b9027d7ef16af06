// An installed application as a user has it: put in place by `./dev install`, started from its
// desktop entry, reached by corvantine: links through the handler install registered.

import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { lstat, readFile, readdir, readlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { repoRoot, userEnv, waitUntil } from '../lib/app.mjs';
import { shellLog } from '../lib/observe.mjs';

const run = promisify(execFile);

// Runs ./dev with `args` for the user of `home`; gives its output.
export async function dev(home, ...args) {
  const { stdout } = await run(join(repoRoot, 'dev'), args, {
    env: userEnv(home), maxBuffer: 16 * 1024 * 1024,
  });
  return stdout;
}

// Every file, link and folder under `dir` with a checksum of its bytes or its target.
export async function checksums(dir) {
  const out = {};
  const walk = async (at, rel) => {
    for (const entry of (await readdir(at)).sort()) {
      const path = join(at, entry);
      const name = rel ? `${rel}/${entry}` : entry;
      const info = await lstat(path);
      if (info.isSymbolicLink()) {
        out[name] = `-> ${await readlink(path)}`;
      } else if (info.isDirectory()) {
        out[name] = 'dir';
        await walk(path, name);
      } else {
        out[name] = `${info.mode.toString(8)} ${createHash('sha256').update(await readFile(path)).digest('hex')}`;
      }
    }
  };
  await walk(dir, '');
  return out;
}

// Processes whose executable lies under `dir` (a replaced one shows as "… (deleted)").
export async function processesUnder(dir) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if ((await readlink(`/proc/${entry}/exe`)).startsWith(`${dir}/`)) found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

export async function killUnder(dir) {
  for (const pid of await processesUnder(dir)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// The diagnostic log's lines with tag "update", without their time.
export function updateLog(home) {
  return shellLog(home, 'update');
}

// Waits until the update log holds a line for which `match` is true, after the first `from`.
export async function waitForLog(home, from, match, timeoutMs, what) {
  let found;
  await waitUntil(async () => {
    found = (await updateLog(home)).slice(from).find(match);
    return found !== undefined;
  }, timeoutMs, what);
  return found;
}

// Runs gio with `args` for the user of `home` until gio itself ends. The application it starts
// inherits its output, so waiting for the output to close would wait for the application.
function gio(home, args) {
  const child = spawn('gio', args, { env: userEnv(home), stdio: 'ignore' });
  return new Promise((resolveExit, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolveExit() : reject(new Error(`gio ${args.join(' ')} ended with ${code}`))));
  });
}

// Opens a corvantine: link the way a browser hands it to the desktop.
export function openLink(home, link) {
  return gio(home, ['open', link]);
}

// Starts the installed application from its desktop entry.
export function launchEntry(home, entry) {
  return gio(home, ['launch', entry]);
}

export { run };

// Times an update against its bar, on an installed application that is not running: a cold start
// from the desktop `entry` to the moment the shell counts a start as good (console ready, first
// page loaded), the download of `rel`'s package at loopback speed, and an update to `rel` from the
// update link to the same moment of the new version. The shell notes that moment for a version on
// trial, so the cold start runs as a trial of the installed version itself. Leaves the new
// version running. Milliseconds.
export async function timeUpdate({ home, entry, service, rel, installedVersion, caFile }) {
  const applications = join(home, 'Applications');
  await writeFile(join(applications, 'Corvantine.update.json'), JSON.stringify({
    rolled_back: [], trial: { deadline_ms: Date.now() + 600000, previous: installedVersion, version: installedVersion },
  }));
  let from = (await updateLog(home)).length;
  const launched = Date.now();
  await launchEntry(home, entry);
  await waitForLog(home, from, (l) => l.startsWith(`${installedVersion} started`), 60000, 'the cold start');
  const coldMs = Date.now() - launched;

  const url = rel.manifest.platforms['linux-x86_64-app'].url;
  await service.publish(rel);
  const fetched = Date.now();
  await run('curl', ['-sS', '--fail', '--cacert', caFile, '-o', '/dev/null', url]);
  const downloadMs = Date.now() - fetched;

  from = (await updateLog(home)).length;
  const pressed = Date.now();
  await openLink(home, 'corvantine://update');
  await waitForLog(home, from, (l) => l.startsWith(`${rel.version} started`), 90000, 'the update to start');
  return { coldMs, downloadMs, updateMs: Date.now() - pressed };
}
