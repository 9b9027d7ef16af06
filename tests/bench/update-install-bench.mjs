// Installing and updating: the installed bundle's size by part, and an update from the press
// (an update link) to the new version's first page, against a cold start of the installed
// version plus the download of the package at loopback speed (bar: 1.5 times). Each round
// installs the project's version into a fresh home with `./dev install`, starts it from its
// desktop entry and updates it to 0.4.0, cut by `./dev release`. Medians.
//
//   tests/e2e/update/run.sh [BUILD] -- ../bench/update-install-bench.mjs [ROUNDS]

import { readdir, rm, stat } from 'node:fs/promises';
import { join } from 'node:path';

import { appId, makeHome, quitThroughDBus, waitUntil } from '../e2e/lib/app.mjs';
import { dev, killUnder, processesUnder, timeUpdate } from '../e2e/update/installed.mjs';
import { build, fixtures, installedVersion, release, startReleaseService } from '../e2e/update/release-service.mjs';
import { median } from './stats.mjs';

const rounds = Number(process.argv[2] ?? '3');

// Bytes of every file under `path` (links count as nothing).
async function sizeOf(path) {
  const info = await stat(path);
  if (!info.isDirectory()) return info.size;
  let total = 0;
  for (const entry of await readdir(path, { withFileTypes: true })) {
    if (!entry.isSymbolicLink()) total += await sizeOf(join(path, entry.name));
  }
  return total;
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;

const service = await startReleaseService();
const rel = await release('0.4.0');
const samples = [];
try {
  for (let round = 0; round < rounds; round += 1) {
    const home = await makeHome();
    const applications = join(home, 'Applications');
    try {
      await dev(home, 'install', '--build', build);
      if (round === 0) {
        const bundle = join(applications, 'Corvantine');
        const parts = {
          'shell (stripped, with the front end built in)': join(bundle, 'corvantine-drovik'),
          'update watchdog (stripped)': join(bundle, 'corvantine-update-watchdog'),
          'console with its production dependencies': join(bundle, 'resources/drovik'),
          'icons and desktop entry': join(bundle, 'resources/icons'),
          'whole bundle': bundle,
        };
        console.log('installed bundle:');
        for (const [name, path] of Object.entries(parts)) console.log(`  ${name}: ${mb(await sizeOf(path))}`);
        console.log(`  of which the front end's compressed asset table: ${mb(await sizeOf(join(build, 'generated/assets.blob')))}`);
        console.log(`  release package (gzip'd tar): ${mb(await sizeOf(rel.package))}`);
      }
      const entry = join(home, '.local/share/applications', `${appId}.desktop`);
      samples.push(await timeUpdate({
        home, entry, service, rel, installedVersion, caFile: join(fixtures, 'ca.pem'),
      }));
    } finally {
      await quitThroughDBus().catch(() => {});
      await waitUntil(async () => (await processesUnder(applications)).length === 0, 10000, 'the application to quit')
        .catch(() => killUnder(applications));
      await rm(home, { recursive: true, force: true });
    }
  }
} finally {
  await service.stop();
}

const cold = median(samples.map((s) => s.coldMs));
const download = median(samples.map((s) => s.downloadMs));
const update = median(samples.map((s) => s.updateMs));
console.log(`cold start to the first page: ${cold} ms; loopback download: ${download} ms`);
console.log(`update, press to the new version's first page: ${update} ms`);
console.log(`ratio ${(update / (cold + download)).toFixed(2)} (bar 1.5), ${rounds} rounds:`,
  samples.map((s) => `${s.updateMs}/${s.coldMs}+${s.downloadMs}`).join(' '));
