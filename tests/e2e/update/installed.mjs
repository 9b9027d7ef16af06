// An installed application as a user has it: put in place by `./dev install`, started from its
// desktop entry, reached by corvantine: links through the handler install registered, and
// releases cut by `./dev release`.

import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFile, readdir, readlink, lstat } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { repoRoot, sleep, waitUntil } from '../lib/app.mjs';

const run = promisify(execFile);

// The environment of a user whose home is `home`.
export function userEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
  };
}

// Runs ./dev with `args` for the user of `home`; gives its output.
export async function dev(home, ...args) {
  const { stdout } = await run(join(repoRoot, 'dev'), args, {
    env: userEnv(home), maxBuffer: 16 * 1024 * 1024,
  });
  return stdout;
}

// Cuts a release with the test key; gives the folder holding the package, signature and manifest.
export async function cutRelease({ build, key, version, out, url, exitAtStart = false }) {
  const args = ['release', version, '--build', build, '--key', key, '--out', out, '--url', url,
    '--notes', `Corvantine ${version}`];
  if (exitAtStart) args.push('--exit-at-start');
  await run(join(repoRoot, 'dev'), args, { maxBuffer: 16 * 1024 * 1024 });
  const name = `Corvantine-${version}-linux-x86_64.tar.gz`;
  return {
    dir: out,
    name,
    package: join(out, name),
    signature: join(out, `${name}.minisig`),
    manifest: JSON.parse(await readFile(join(out, 'manifest.json'), 'utf8')),
  };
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
export async function updateLog(home) {
  const text = await readFile(join(home, '.local/state/corvantine/corvantine.log'), 'utf8').catch(() => '');
  return text.split('\n').map((line) => line.match(/^\S+ update (.*)$/)?.[1]).filter(Boolean);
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

// Opens a corvantine: link the way a browser hands it to the desktop.
export async function openLink(home, link) {
  await run('gio', ['open', link], { env: userEnv(home) });
}

// Starts the installed application from its desktop entry.
export async function launchEntry(home, entry) {
  await run('gio', ['launch', entry], { env: userEnv(home) });
}

export { run, sleep };
