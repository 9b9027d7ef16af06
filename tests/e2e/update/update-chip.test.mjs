// The update chip in the real window, on the update build (run.sh): a launch check that finds a
// signed release installs it without a click, shows "Updating… N%" and restarts into the new
// version; a failed install shows "Update failed", and pressing it opens the remote site's
// download page through the shell.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { launch, makeHome, repoRoot, screenshot, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { afterPaint } from '../lib/desktop-chrome.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { signInBeforeLaunch } from '../lib/signed-in.mjs';
import { build, exeName, fixtures, release, signFile, startReleaseService } from './release-service.mjs';

const run = promisify(execFile);
const oldCommit = '0ddba11c0ffee1234567890abcdef0123456789a';
const newVersion = '0.4.0';
const chipLabel = "(document.querySelector('.update-chip .label')?.textContent.trim() ?? null)";

let service;
before(async () => {
  service = await startReleaseService();
});
after(async () => {
  await service?.stop();
});

async function windowNamed(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return stdout.trim() !== '';
  } catch {
    return false;
  }
}

// A bundle under Applications whose console is linked to the release service as its remote.
async function linkedBundle() {
  const home = await makeHome();
  const bundle = join(home, 'Applications', 'Corvantine');
  await makeBundle({ dir: bundle, binary: join(build, exeName), commit: oldCommit });
  await mkdir(join(home, '.drovik'), { recursive: true, mode: 0o700 });
  await writeFile(join(home, '.drovik/connection.json'),
    JSON.stringify({ host: service.origin, key: 'cv_e2e_update_key', linked_at: new Date().toISOString() }), { mode: 0o600 });
  return { home, binary: join(bundle, exeName) };
}

// The console trusts the test CA for its remote calls; the shell's own check has it built in.
const consoleTrust = { NODE_EXTRA_CA_CERTS: join(fixtures, 'ca.pem') };

// Signed in on a first launch; the launch under test opens on the terminal page with the chip.
async function launchSignedIn(options) {
  await signInBeforeLaunch(options);
  const app = await launch(options);
  await app.session.setTimeouts({ script: 20000 });
  await app.session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
  return app;
}

test('the launch check installs a signed release without a click and restarts into it', async () => {
  const { home, binary } = await linkedBundle();
  const newer = await release(newVersion);
  const packageSize = (await stat(newer.package)).size;
  // Slow enough to watch: about 9 seconds.
  await service.publish(newer, { chunks: Array(30).fill(Math.ceil(packageSize / 30)), chunkDelayMs: 300 });
  const app = await launchSignedIn({ home, binary, env: consoleTrust });
  try {
    const label = await app.session.waitFor(`const l = ${chipLabel}; return l && /^Updating… \\d+%$/.test(l) ? l : null`,
      { timeoutMs: 30000, intervalMs: 50 });
    assert.match(label, /^Updating… \d+%$/);
    await afterPaint(app.session);
    await screenshot('update-chip-updating.png');
    const { blocking } = await axeCheck(app.session, 'update-chip-updating');
    assert.deepEqual(blocking, []);
    await waitUntil(() => windowNamed(`Corvantine · ${newer.latest.commit.slice(0, 9)}`), 60000, 'the restarted window');
    const asked = (await service.requests()).map((r) => new URL(r.url, service.origin).pathname);
    assert.deepEqual(asked.filter((p) => p === '/api/desktop-release/drovik'), ['/api/desktop-release/drovik'],
      'one install, started by the launch check');
    assert.equal(asked.includes('/api/v1/desktop/releases/latest'), true);
  } finally {
    await app.stop();
  }
});

test('a failed install shows "Update failed"; pressing it opens the download page outside', async () => {
  const { home, binary } = await linkedBundle();
  const newer = await release(newVersion);
  // A signature of another file: the install must refuse it.
  const otherFile = join(home, 'other-file');
  await writeFile(otherFile, 'not the package');
  await service.publish(newer, { signature: await signFile(otherFile, `corvantine ${newVersion} linux-x86_64`) });
  const browserLog = join(home, 'browser.log');
  const app = await launchSignedIn({
    home,
    binary,
    env: { ...consoleTrust, PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`, FAKE_BROWSER_LOG: browserLog },
  });
  try {
    await app.session.waitFor(`return ${chipLabel} === 'Update failed'`, { timeoutMs: 30000 });
    const name = await app.session.execute("return document.querySelector('.update-chip').getAttribute('aria-label')");
    assert.match(name, /^Update failed\. The update did not install \(.+\)\. Press to open the download page\.$/);
    await afterPaint(app.session);
    await screenshot('update-chip-failed.png');
    const { blocking } = await axeCheck(app.session, 'update-chip-failed');
    assert.deepEqual(blocking, []);
    await app.session.execute("document.querySelector('.update-chip').click(); return true;");
    await waitUntil(async () => (await readFile(browserLog, 'utf8').catch(() => '')) !== '', 10000, 'the download page to open');
    // The release named a download page on the release service's host, which is not one of the
    // page's own remote origins, so the remote site's download page opens instead.
    assert.equal(await readFile(browserLog, 'utf8'), 'https://app.corvantine.example/download\n');
  } finally {
    await app.stop();
  }
});
