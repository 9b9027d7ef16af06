// Self-update of the real shell, built with a test release key by run.sh: a bundle under an
// Applications folder checks the fake release service, downloads and verifies a signed newer
// package, swaps it in and restarts into it; the same bundle outside an Applications folder
// refuses before asking the service anything.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile, readdir, readlink, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { alive, launch, makeHome, startedOn, waitUntil } from '../lib/app.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { build, exeName, signedRelease, startReleaseService } from './release-service.mjs';

const run = promisify(execFile);

const oldCommit = 'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678';
const newCommit = 'feed5eed0c0ffee1234567890abcdef012345678';
const newVersion = '0.4.0';
const notInApplications = 'not_in_applications: Corvantine is running from outside your Applications '
  + 'folder, so it cannot update itself. Move it into Applications, open it from there, and update again.';

let service;
before(async () => {
  service = await startReleaseService();
});

after(async () => {
  await service?.stop();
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

async function windowNamed(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return stdout.trim() !== '';
  } catch {
    return false;
  }
}

test('a bundle under Applications installs a signed newer release and restarts into it', async () => {
  const home = await makeHome();
  const applications = join(home, 'Applications');
  const bundle = join(applications, 'Corvantine');
  await makeBundle({ dir: bundle, binary: join(build, exeName), commit: oldCommit });

  const { staging, packageFile, signature, packageSize } = await signedRelease(newCommit, newVersion);
  await service.routes({
    '/api/desktop-release/drovik': {
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        version: newVersion,
        notes: 'Signed test release',
        platforms: {
          'linux-x86_64-app': { url: `${service.origin}/download/Corvantine.tar.gz`, signature },
        },
      }),
    },
    '/download/Corvantine.tar.gz': { bodyFile: packageFile },
  });

  const recorder = await pageRecorder();
  const app = await launch({ home, binary: join(bundle, exeName) });
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    assert.ok(await windowNamed('Corvantine · a1b2c3d4e'), 'the old bundle titles the window');
    await installFromPage(session, recorder.url);

    // The same process comes back as the new bundle's shell, titled with the new build label.
    await waitUntil(() => windowNamed('Corvantine · feed5eed0'), 60000, 'the restarted window');
    assert.equal(await readlink(`/proc/${app.appPid}/exe`), join(bundle, exeName));
    assert.deepEqual(JSON.parse(await readFile(join(bundle, 'resources/drovik/BUILD.json'), 'utf8')),
      { commit: newCommit });
    assert.deepEqual(await readdir(applications), ['Corvantine'], 'the old bundle is gone');

    assert.deepEqual(recorder.records.filter((r) => !r.phase), [{ invoked: null }]);
    assert.deepEqual(recorder.phases(), ['checking', 'available', 'downloaded', 'installed']);
    const byPhase = Object.fromEntries(recorder.records.filter((r) => r.phase).map((r) => [r.phase, r]));
    assert.deepEqual(byPhase.available.detail, { notes: 'Signed test release', version: newVersion });
    assert.ok(byPhase.downloaded.downloading > 0);
    assert.deepEqual(byPhase.downloaded.last, { downloaded: packageSize, total: packageSize });
    assert.deepEqual(byPhase.installed.detail, { version: newVersion });

    const requests = (await service.requests()).map((r) => [r.method, r.url, r.headers.accept]);
    assert.deepEqual(requests, [
      ['GET', '/api/desktop-release/drovik?target=linux&arch=x86_64&current_version=0.3.69', 'application/json'],
      ['GET', '/download/Corvantine.tar.gz', 'application/octet-stream'],
    ]);
  } finally {
    const tree = await app.stop();
    await recorder.close();
    await rm(staging, { recursive: true, force: true });
    await waitUntil(async () => (await Promise.all(tree.map(alive))).every((x) => !x), 10000,
      'every process of the run to end');
  }
});

test('a bundle outside Applications refuses to update and asks the release service nothing', async () => {
  const home = await makeHome();
  const bundle = join(home, 'Downloads', 'Corvantine');
  await makeBundle({ dir: bundle, binary: join(build, exeName), commit: oldCommit });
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
