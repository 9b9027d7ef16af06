// A page from another origin, in a frame of the main window, can neither reach the shell's
// commands nor pull the built-in assets into itself; the shell's own page can do both.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { launch, startedOn } from '../lib/app.mjs';

// What a page can reach: the bridge (by the bridge object and by the scheme directly) and an asset.
const probe = `
  const done = arguments[arguments.length - 1];
  const attempt = (p) => p.then((v) => 'ok:' + v, (e) => 'refused:' + String(e && e.message || e));
  const bridge = window.__corvantineBridge
    ? attempt(window.__corvantineBridge.invoke('log_client_error', { kind: 'error', message: 'probe' }).then(JSON.stringify))
    : Promise.resolve('no bridge');
  const scheme = attempt(fetch('corvantine-ipc://localhost/log_client_error', {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ kind: 'error', message: 'probe' }) }).then((r) => r.status + ' ' + r.statusText));
  const asset = attempt(fetch('corvantine-app://localhost/index.html').then((r) => String(r.status)));
  // A save in parts: begin, then finish at once (the app's own page gets "incomplete").
  const save = (headers) => window.__corvantineBridge.invoke('save_download', new Uint8Array(0), { headers });
  const parts = window.__corvantineBridge
    ? attempt(save({ 'x-corvantine-save-step': 'begin', 'x-corvantine-save-length': '1' })
      .then((id) => save({ 'x-corvantine-save-step': 'finish', 'x-corvantine-save-id': id })))
    : Promise.resolve('no bridge');
  Promise.all([bridge, scheme, asset, parts]).then(([b, s, a, p]) => done({ bridge: b, scheme: s, asset: a, parts: p }));
`;

// A page from another origin can no longer be the window's own page (window.test.mjs holds
// that); what remains of it is a frame inside the app's page, and that frame reaches nothing.
test('a foreign page reaches neither the bridge nor the assets', async () => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>another origin</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const app = await launch();
  try {
    const { session } = app;
    await session.setTimeouts({ script: 15000 });
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const own = await session.executeAsync(probe);
    assert.equal(own.asset, 'ok:200');
    assert.notEqual(own.bridge, 'no bridge');
    assert.ok(own.bridge.startsWith('ok:') || own.bridge.includes('not found'), own.bridge);
    assert.equal(own.parts, 'refused:download_incomplete: 0 of 1 bytes arrived');

    const foreignUrl = `http://127.0.0.1:${server.address().port}/`;
    await session.execute(`const frame = document.createElement('iframe');
      frame.src = arguments[0]; document.body.appendChild(frame); return true;`, foreignUrl);
    await session.switchToFrame(0);
    await session.waitFor("return document.title === 'elsewhere'");
    const foreign = await session.executeAsync(probe);
    await session.switchToFrame(null);
    // The bridge object may exist there, but nothing it sends gets through.
    assert.ok(foreign.bridge === 'no bridge' || foreign.bridge.startsWith('refused:'), foreign.bridge);
    assert.ok(!foreign.bridge.includes('not found'), foreign.bridge);
    assert.ok(foreign.parts === 'no bridge' || foreign.parts.startsWith('refused:'), foreign.parts);
    assert.ok(!foreign.parts.includes('download_'), foreign.parts);
    assert.ok(foreign.scheme.startsWith('refused:'), foreign.scheme);
    assert.ok(foreign.asset.startsWith('refused:'), foreign.asset);
  } finally {
    await app.stop();
    server.close();
  }
});
