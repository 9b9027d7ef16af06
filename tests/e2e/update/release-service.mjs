// The fake release service on the port the update build names, with routes and a request log of
// its own, and the releases it serves, cut by the release builder (`./dev release`) with the
// test key in run.sh, for the cases that need the update build.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { repoRoot, waitUntil } from '../lib/app.mjs';

const run = promisify(execFile);

export const build = process.env.CV_UPDATE_BUILD;
export const port = process.env.CV_UPDATE_PORT;
if (!build || !port) {
  throw new Error('run this through tests/e2e/update/run.sh, which builds the shell it needs');
}
export const fixtures = join(build, 'fixtures');
export const exeName = 'corvantine-drovik';
export const origin = `https://127.0.0.1:${port}`;
// The version of the update build, the one installed first.
export const installedVersion = (await readFile(join(build, 'CMakeCache.txt'), 'utf8'))
  .match(/^CV_VERSION:\w+=(.*)$/m)[1];

// A release of `version` as the builder writes it: the package, its signature file, the manifest
// the shell's check reads and the newest-release answer the console's check reads. run.sh cuts
// them with `./dev release`: 0.4.0, and 0.5.0 whose shell exits as soon as it starts.
export async function release(version) {
  const out = join(build, 'releases', version);
  const name = `Corvantine-${version}-linux-x86_64.tar.gz`;
  return {
    version,
    name,
    package: join(out, name),
    signature: join(out, `${name}.minisig`),
    manifest: JSON.parse(await readFile(join(out, 'manifest.json'), 'utf8')),
    latest: JSON.parse(await readFile(join(out, 'latest.json'), 'utf8')),
  };
}

// Signs `file` with the test key `key` ("release" or "other") and `comment` as the trusted
// comment; gives the signature file's text in base64, as a manifest carries it.
export async function signFile(file, comment, key = 'release') {
  await run('minisign', ['-S', '-s', join(fixtures, `${key}.key`), '-m', file, '-x', `${file}.minisig`, '-t', comment]);
  return (await readFile(`${file}.minisig`)).toString('base64');
}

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
    origin,
    async routes(routes) {
      await writeFile(file('routes.json'), JSON.stringify(routes));
      await writeFile(file('requests.log'), '');
    },
    async requests() {
      const text = await readFile(file('requests.log'), 'utf8');
      return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    // Serves `rel` as the newest release: its manifest to the shell's check (with `version` or
    // `signature` replaced when given), its package at the address the manifest names
    // (`packageFile` instead when given, sent in `chunks`), and its newest-release answer to the
    // console's check.
    async publish(rel, { version, signature, packageFile, chunks, chunkDelayMs } = {}) {
      const manifest = structuredClone(rel.manifest);
      manifest.version = version ?? manifest.version;
      const entries = Object.values(manifest.platforms);
      for (const entry of entries) entry.signature = signature ?? entry.signature;
      await this.routes({
        '/api/desktop-release/drovik': { headers: { 'content-type': 'application/json' }, body: JSON.stringify(manifest) },
        [new URL(entries[0].url).pathname]: { bodyFile: packageFile ?? rel.package, chunks, chunkDelayMs },
        '/api/v1/desktop/releases/latest': { headers: { 'content-type': 'application/json' }, body: JSON.stringify(rel.latest) },
      });
    },
    async stop() {
      child.kill('SIGKILL');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}
