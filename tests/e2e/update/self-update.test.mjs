// Self-update of the real shell, built with a test release key by run.sh. The application is
// installed with `./dev install` and every release is cut with `./dev release`: an installed
// bundle checks the fake release service, downloads and verifies a signed newer package, swaps
// it in keeping the previous one, and restarts into it; a release that does not start is rolled
// back by itself and never offered again; tampered releases leave the installation byte for
// byte as it was; outside an Applications folder the update refuses before asking anything.

import assert from 'node:assert/strict';
import { cp, mkdir, mkdtemp, readFile, readdir, readlink, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { alive, appId, launch, makeHome, quitThroughDBus, startedOn, userEnv, waitUntil } from '../lib/app.mjs';
import {
  checksums, dev, killUnder, openLink, processesUnder, run, timeUpdate, updateLog, waitForLog,
} from './installed.mjs';
import {
  build, exeName, fixtures, installedVersion as firstVersion, release, signFile, startReleaseService,
} from './release-service.mjs';

const notInApplications = 'not_in_applications: Corvantine is running from outside your Applications '
  + 'folder, so it cannot update itself. Move it into Applications, open it from there, and update again.';

const versionOf = async (bundle) =>
  JSON.parse(await readFile(join(bundle, 'resources/drovik/BUILD.json'), 'utf8')).version;
const readRecord = async (applications) =>
  JSON.parse(await readFile(join(applications, 'Corvantine.update.json'), 'utf8'));

// The fake release service; a home with the first version put there by `./dev install`, a home
// with a copy of that bundle; the releases 0.4.0 and 0.5.0 (whose shell exits at start), cut by
// `./dev release`.
let service;
let installedHome;
let copiedHome;
let release040;
let release050;
before(async () => {
  service = await startReleaseService();
  installedHome = await makeHome();
  await dev(installedHome, 'install', '--build', build);
  copiedHome = await makeHome();
  await mkdir(join(copiedHome, 'Applications'));
  await cp(join(installedHome, 'Applications/Corvantine'), join(copiedHome, 'Applications/Corvantine'),
    { recursive: true, verbatimSymlinks: true });
  release040 = await release('0.4.0');
  release050 = await release('0.5.0');
}, { timeout: 900000 });

after(async () => {
  await service?.stop();
  for (const dir of [installedHome, copiedHome]) {
    if (dir) await rm(dir, { recursive: true, force: true });
  }
});

// Collects what the page sees of the update. The page posts each "corvantine-update" event with a
// synchronous request, so an event is recorded before the page goes on, even when the process
// restarts right after it. "downloading" events are counted in the page and sent with
// "downloaded".
async function pageRecorder() {
  const records = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      records.push(JSON.parse(body));
      res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    records,
    phases: () => records.filter((r) => r.phase).map((r) => r.phase),
    close: () => new Promise((r) => server.close(r)),
  };
}

// Listens for update events in the page, then asks for the install as the page's update chip does.
function installFromPage(session, recorderUrl) {
  return session.execute(`
    const url = arguments[0];
    const post = (record) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', url, false);
      try { xhr.send(JSON.stringify(record)); } catch { /* recorded as missing */ }
    };
    let downloading = 0;
    let last = null;
    window.addEventListener('corvantine-update', (event) => {
      const { phase, detail } = event.detail;
      if (phase === 'downloading') {
        downloading += 1;
        last = detail;
        return;
      }
      post(phase === 'downloaded' ? { phase, detail, downloading, last } : { phase, detail });
    });
    window.__corvantineBridge.invoke('install_update')
      .then((value) => post({ invoked: value ?? null }), (error) => post({ refused: String(error) }));
    return true;`, recorderUrl);
}

test('an installed bundle updates itself to a release cut by the builder and keeps the previous one', async () => {
  const home = copiedHome;
  const applications = join(home, 'Applications');
  const bundle = join(applications, 'Corvantine');
  assert.equal(await versionOf(bundle), firstVersion);
  await service.publish(release040);
  const packageSize = (await stat(release040.package)).size;

  const recorder = await pageRecorder();
  const app = await launch({ home, binary: join(bundle, exeName) });
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await installFromPage(session, recorder.url);

    // The same process comes back as the new version, which counts as started once its console
    // answers and its first page has loaded.
    await waitForLog(home, 0, (line) => line.startsWith('0.4.0 started'), 60000, 'the new version to start');
    assert.equal(await readlink(`/proc/${app.appPid}/exe`), join(bundle, exeName));
    assert.equal(await versionOf(bundle), '0.4.0');
    assert.equal(await versionOf(join(applications, 'Corvantine.previous')), firstVersion);
    assert.deepEqual((await readdir(applications)).sort(),
      ['Corvantine', 'Corvantine.previous', 'Corvantine.update.json']);
    assert.deepEqual(await readRecord(applications), { rolled_back: [] }, 'the trial is closed');

    assert.deepEqual(recorder.records.filter((r) => !r.phase), [{ invoked: null }]);
    assert.deepEqual(recorder.phases(), ['checking', 'available', 'downloaded', 'installed']);
    const byPhase = Object.fromEntries(recorder.records.filter((r) => r.phase).map((r) => [r.phase, r]));
    assert.deepEqual(byPhase.available.detail, { notes: 'Corvantine 0.4.0', version: '0.4.0' });
    assert.ok(byPhase.downloaded.downloading > 0);
    assert.deepEqual(byPhase.downloaded.last, { downloaded: packageSize, total: packageSize });
    assert.deepEqual(byPhase.installed.detail, { version: '0.4.0' });

    const requests = (await service.requests()).map((r) => [r.method, r.url, r.headers.accept]);
    assert.deepEqual(requests, [
      ['GET', `/api/desktop-release/drovik?target=linux&arch=x86_64&current_version=${firstVersion}`, 'application/json'],
      ['GET', `/download/0.4.0/${release040.name}`, 'application/octet-stream'],
    ]);
  } finally {
    const tree = await app.stop();
    await recorder.close();
    await waitUntil(async () => (await Promise.all(tree.map(alive))).every((x) => !x), 10000,
      'every process of the run to end');
  }
});

test('a bundle outside Applications refuses to update and asks the release service nothing', async () => {
  const home = await makeHome();
  const bundle = join(home, 'Downloads', 'Corvantine');
  await mkdir(join(home, 'Downloads'));
  await run('tar', ['-C', join(home, 'Downloads'), '-xzf', release040.package]);
  await service.routes({});

  const recorder = await pageRecorder();
  const app = await launch({ home, binary: join(bundle, exeName) });
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await installFromPage(session, recorder.url);
    await waitUntil(async () => recorder.records.length === 2, 20000, 'the answer and the error event');
    assert.deepEqual(recorder.records.filter((r) => !r.phase), [{ invoked: null }]);
    assert.deepEqual(recorder.records.filter((r) => r.phase),
      [{ phase: 'error', detail: { reason: notInApplications } }]);
    assert.deepEqual(await service.requests(), []);
  } finally {
    const tree = await app.stop();
    await recorder.close();
    await waitUntil(async () => (await Promise.all(tree.map(alive))).every((x) => !x), 10000,
      'every process of the run to end');
  }
});

// Versions in the manifests of the tampered releases: newer than anything installed, and never
// rolled back.
const tamperedVersion = '0.6.0';

// A package with an entry that climbs out of the bundle's folder.
async function escapingPackage(dir) {
  const file = join(dir, 'escaping.tar.gz');
  await run('python3', ['-c', `
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz') as tar:
    for name, data in (('Corvantine/corvantine-drovik', b'#!/bin/sh\\n'), ('../escaped', b'outside')):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(data))
`, file]);
  return file;
}

test('installed by ./dev install and started from its desktop entry: updates, rolls back a release that does not start, refuses tampered releases, uninstalls', async () => {
  const home = installedHome;
  const env = userEnv(home);
  const applications = join(home, 'Applications');
  const bundle = join(applications, 'Corvantine');
  const entry = join(home, '.local/share/applications', `${appId}.desktop`);
  const icon = join(home, '.local/share/icons/hicolor/128x128/apps/corvantine.png');

  // What install registered: a menu entry for this copy with its icon, and the link handler.
  const entryText = await readFile(entry, 'utf8');
  assert.match(entryText, new RegExp(`^Exec="${bundle}/${exeName}" %u$`, 'm'));
  assert.match(entryText, /^Icon=corvantine$/m);
  assert.match(entryText, /^MimeType=x-scheme-handler\/corvantine;$/m);
  assert.ok((await stat(icon)).size > 0);
  const handler = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/corvantine'], { env });
  assert.equal(handler.stdout.trim(), `${appId}.desktop`);
  assert.equal(await versionOf(bundle), firstVersion);

  try {
    // Installed, started from its entry, updated by a link as the page's chip or a browser would.
    const timed = await timeUpdate({
      home, entry, service, rel: release040, installedVersion: firstVersion, caFile: join(fixtures, 'ca.pem'),
    });
    console.log(`update from the link to the new version's first page: ${timed.updateMs} ms; cold start`
      + ` ${timed.coldMs} ms + loopback download ${timed.downloadMs} ms; ratio`
      + ` ${(timed.updateMs / (timed.coldMs + timed.downloadMs)).toFixed(2)}`);
    assert.equal(await versionOf(bundle), '0.4.0');
    assert.equal(await versionOf(join(applications, 'Corvantine.previous')), firstVersion);
    assert.equal(await readFile(entry, 'utf8'), entryText, 'the entry still starts the same copy');

    // 0.5.0 exits as soon as it starts: the watchdog 0.4.0 left behind brings 0.4.0 back, and
    // 0.4.0 tells its page.
    await service.publish(release050);
    let from = (await updateLog(home)).length;
    await openLink(home, 'corvantine://update');
    const told = await waitForLog(home, from, (l) => l.startsWith('the page was told: '), 120000, 'the rollback');
    assert.equal(told, 'the page was told: rolled_back: 0.5.0 stopped before its first page; 0.4.0 is back');
    assert.equal(await versionOf(bundle), '0.4.0');
    assert.deepEqual((await readdir(applications)).sort(),
      ['Corvantine', 'Corvantine.installed', 'Corvantine.update.json']);
    assert.deepEqual(await readRecord(applications), { rolled_back: ['0.5.0'] });
    assert.equal((await processesUnder(bundle)).length > 0, true, '0.4.0 runs again');

    // 0.5.0 is not offered again.
    await service.publish(release050);
    from = (await updateLog(home)).length;
    await openLink(home, 'corvantine://update');
    await waitForLog(home, from, (l) => l.startsWith('already_current'), 60000, 'the check');
    assert.deepEqual((await service.requests()).map((r) => r.url),
      ['/api/desktop-release/drovik?target=linux&arch=x86_64&current_version=0.4.0']);

    // Tampered releases: the install refuses each, and not one byte of the installation changes.
    const work = await mkdtemp(join(tmpdir(), 'cv-e2e-tamper-'));
    const signature040 = await readFile(release040.signature, 'utf8');
    const base64 = (text) => Buffer.from(text).toString('base64');
    const truncated = join(work, 'truncated.tar.gz');
    await writeFile(truncated, (await readFile(release040.package)).subarray(0, 4096));
    const otherKey = join(work, 'other-key.tar.gz');
    await cp(release040.package, otherKey);
    const escaping = await escapingPackage(work);
    const newerName = `corvantine ${tamperedVersion} linux-x86_64`;
    const verificationFailed = 'update_install_failed: The signature verification failed';
    const cases = [
      ['edited trusted comment', {
        signature: base64(signature040.replace(/^trusted comment: .*$/m, `trusted comment: ${newerName}`)),
      }, verificationFailed],
      ['signature by another key', { packageFile: otherKey, signature: await signFile(otherKey, newerName, 'other') },
        'update_install_failed: The signature was created with a different key than the one provided'],
      ['truncated archive', { packageFile: truncated }, verificationFailed],
      ['swapped archive', { packageFile: release050.package }, verificationFailed],
      ['entry escaping the bundle', { packageFile: escaping, signature: await signFile(escaping, newerName) },
        'update_install_failed: invalid updater binary format'],
      // Whole and well signed, but as 0.4.0: an older release served under a newer number.
      ['older release under a newer version', {},
        `update_install_failed: signed_version_mismatch: the signature names 0.4.0, the release service ${tamperedVersion}`],
    ];
    const installed = await checksums(applications);
    for (const [name, tamper, reason] of cases) {
      await service.publish(release040, { version: tamperedVersion, ...tamper });
      from = (await updateLog(home)).length;
      await openLink(home, 'corvantine://update');
      const line = await waitForLog(home, from, (l) => /^[a-z_]+: /.test(l), 60000, name);
      assert.equal(line, reason, name);
      assert.deepEqual(await checksums(applications), installed, `${name}: the installation is unchanged`);
    }
    await rm(work, { recursive: true, force: true });
  } finally {
    await quitThroughDBus().catch(() => {});
    await waitUntil(async () => (await processesUnder(applications)).length === 0, 10000, 'the application to quit')
      .catch(() => killUnder(applications));
  }

  // Uninstall takes away what install added, and what updates left beside the bundle.
  await dev(home, 'uninstall');
  for (const path of [applications, entry, icon]) {
    await assert.rejects(stat(path), { code: 'ENOENT' }, path);
  }
  const after = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/corvantine'], { env });
  assert.equal(after.stdout.trim(), '');
});
