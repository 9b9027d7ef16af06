// Page commands and window memory of the real shell: downloads sent from the page through the
// bridge (whole, and in parts), and the window's place and size across a quit and a new launch.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { appId, launch, makeHome, sleep, startedOn, waitForWindow, waitUntil } from '../lib/app.mjs';

const run = promisify(execFile);

// Runs `invoke` in the page and gives { ok } or { err } with the rejection text.
function invoke(session, name, bodyScript, options = '{}') {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__corvantineBridge.invoke(${JSON.stringify(name)}, ${bodyScript}, ${options})
      .then((ok) => done({ ok }), (err) => done({ err: String(err) }));`);
}

async function shellWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  return stdout.trim().split('\n')[0];
}

async function geometry(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const values = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(values.X), y: Number(values.Y), w: Number(values.WIDTH), h: Number(values.HEIGHT) };
}

test('a download from the page lands in Downloads under its clean name', async () => {
  const app = await launch();
  try {
    const { session, home } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const bytes = "new TextEncoder().encode('quarterly numbers')";
    const headers = "{ headers: { 'x-corvantine-filename': '../../etc/report.pdf' } }";
    const first = await invoke(session, 'save_download', bytes, headers);
    const second = await invoke(session, 'save_download', bytes, headers);
    assert.deepEqual(first, { ok: join(home, 'Downloads', 'report.pdf') });
    assert.deepEqual(second, { ok: join(home, 'Downloads', 'report (1).pdf') });
    assert.equal(await readFile(first.ok, 'utf8'), 'quarterly numbers');

    const refused = await invoke(session, 'save_download', "{ name: 'x' }");
    assert.deepEqual(refused, { err: 'save_download_expects_bytes' });

    // A download larger than a part goes through the page's desktop layer in concurrent parts
    // and arrives byte for byte.
    const size = 12 * 1024 * 1024 + 5;
    const fill = (i) => Math.imul(i, 2654435761) >>> 24;
    const big = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const bytes = new Uint8Array(${size});
      for (let i = 0; i < bytes.length; i++) bytes[i] = (${fill})(i);
      window.__corvantineAppNet.saveDownload(bytes, 'big.bin').then((ok) => done({ ok }), (err) => done({ err: String(err) }));`);
    assert.deepEqual(big, { ok: join(home, 'Downloads', 'big.bin') });
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = fill(i);
    assert.ok((await readFile(big.ok)).equals(expected), 'the saved file is the body, byte for byte');

    // Parts sent by hand through the real bridge: a lost part and a repeated part each fail the
    // save, and neither leaves anything in Downloads.
    const broken = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const step = (headers, bytes = new Uint8Array(0)) =>
        window.__corvantineBridge.invoke('save_download', bytes, { headers }).then((ok) => ({ ok }), (err) => ({ err: String(err) }));
      const send = async (name, offsets) => {
        const { ok: id } = await step({ 'x-corvantine-save-step': 'begin', 'x-corvantine-save-length': '8', 'x-corvantine-filename': name });
        const parts = [];
        for (const offset of offsets) {
          parts.push(await step({ 'x-corvantine-save-step': 'part', 'x-corvantine-save-id': id, 'x-corvantine-save-offset': String(offset) }, new Uint8Array(4).fill(offset + 1)));
        }
        return { parts, finish: await step({ 'x-corvantine-save-step': 'finish', 'x-corvantine-save-id': id }) };
      };
      Promise.all([send('lost.bin', [4]), send('repeated.bin', [0, 0, 4])]).then(([lost, repeated]) => done({ lost, repeated }));`);
    assert.deepEqual(broken, {
      lost: { parts: [{ ok: null }], finish: { err: 'download_incomplete: 4 of 8 bytes arrived' } },
      repeated: {
        parts: [{ ok: null }, { err: 'download_part_rejected: bytes 0 to 4 arrived before' }, { err: 'download_part_rejected: bytes 0 to 4 arrived before' }],
        finish: { err: 'download_part_rejected: bytes 0 to 4 arrived before' },
      },
    });
    assert.deepEqual((await readdir(join(home, 'Downloads'))).sort(), ['big.bin', 'report (1).pdf', 'report.pdf']);
  } finally {
    await app.stop();
  }
});

test('the window comes back where it was left, at the same size', async () => {
  const home = await makeHome();
  const placed = { x: 150, y: 120, w: 1000, h: 700 };
  let app = await launch({ home });
  try {
    await waitForWindow();
    const id = await shellWindow();
    await run('xdotool', ['windowsize', id, String(placed.w), String(placed.h)]);
    await run('xdotool', ['windowmove', id, String(placed.x), String(placed.y)]);
    await waitUntil(async () => {
      const g = await geometry(id);
      return g.x === placed.x && g.y === placed.y && g.w === placed.w && g.h === placed.h;
    }, 5000, 'the window to move');
    const file = join(home, '.config', appId, 'window.json');
    await waitUntil(async () => {
      try {
        return (await readFile(file, 'utf8')) === JSON.stringify({ h: 700, w: 1000, x: 150, y: 120 });
      } catch {
        return false;
      }
    }, 5000, 'window.json to hold the new frame');
  } finally {
    await app.stop();
  }

  app = await launch({ home });
  try {
    await waitForWindow();
    // Give the window system time to apply the restored frame.
    await sleep(300);
    assert.deepEqual(await geometry(await shellWindow()), placed);
  } finally {
    await app.stop();
  }
});
