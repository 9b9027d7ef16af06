// The fake release service on the port the update build names, with routes and a request log of
// its own, for the cases that need the update build (see run.sh).
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { repoRoot, waitUntil } from '../lib/app.mjs';
import { makeBundle } from '../lib/bundle.mjs';

const run = promisify(execFile);

export const build = process.env.CV_UPDATE_BUILD;
export const port = process.env.CV_UPDATE_PORT;
if (!build || !port) {
  throw new Error('run this through tests/e2e/update/run.sh, which builds the shell it needs');
}
export const fixtures = join(build, 'fixtures');
export const exeName = 'corvantine-drovik';

export async function startReleaseService() {
  const dir = await mkdtemp(join(tmpdir(), 'cv-e2e-release-'));
  const file = (name) => join(dir, name);
  await writeFile(file('routes.json'), '{}');
  await writeFile(file('requests.log'), '');
  const child = spawn('node', [join(repoRoot, 'tests/fakes/release/server.mjs'),
    join(fixtures, 'server.pem'), join(fixtures, 'server.key'), file('routes.json'), file('port'),
    file('requests.log'), port], { stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
  await Promise.race([
    waitUntil(async () => readFile(file('port')).then(() => true, () => false), 10000, 'the release service'),
    exited.then((code) => { throw new Error(`the release service exited with ${code}`); }),
  ]);
  return {
    dir,
    origin: `https://127.0.0.1:${port}`,
    async routes(routes) {
      await writeFile(file('routes.json'), JSON.stringify(routes));
      await writeFile(file('requests.log'), '');
    },
    async requests() {
      const text = await readFile(file('requests.log'), 'utf8');
      return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stop() {
      child.kill('SIGKILL');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// A release: the same shell with a new build stamp, packed and signed with the test key.
export async function signedRelease(commit, version) {
  const staging = await mkdtemp(join(tmpdir(), 'cv-e2e-package-'));
  await makeBundle({ dir: join(staging, 'Corvantine'), binary: join(build, exeName), commit });
  const packageFile = join(staging, 'Corvantine.tar.gz');
  await run('tar', ['-C', staging, '-czf', packageFile, 'Corvantine']);
  await run('minisign', ['-S', '-s', join(fixtures, 'release.key'), '-m', packageFile, '-t', `corvantine ${version}`]);
  const signature = (await readFile(`${packageFile}.minisig`)).toString('base64');
  const packageSize = (await readFile(packageFile)).length;
  return { staging, packageFile, signature, packageSize };
}
