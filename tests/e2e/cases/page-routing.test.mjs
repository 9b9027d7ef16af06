// The page's API calls in the real window, routed by the page's desktop layer: console calls
// carry the per-launch secret and reach the console; calls for the remote service go there
// (directly, or through the console with the linked key) and never carry the secret.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { launch, startedOn, waitUntil } from '../lib/app.mjs';
import { consoleRequests, localRecord } from '../lib/observe.mjs';


// A call through the page's routing; gives the status and the JSON body.
const pageCall = `
  const done = arguments[arguments.length - 1];
  window.__corvantineAppNet.fetch(arguments[0], arguments[1] ?? {})
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ error: String(e) }));`;

// The page's path; the answer's status; where the console logs it (null: not sent to the
// console); what the remote service receives (null: nothing) and with which authorization.
const routesFor = (key) => [
  { path: '/api/app/health', status: 200, console: '/api/app/health', remote: null },
  {
    path: '/api/v1/desktop/rlo/status',
    status: 200,
    console: '/api/app/remote/rlo/status',
    remote: { url: '/api/v1/desktop/rlo/status', authorization: `Bearer ${key}` },
  },
  // Signed out: no sign-in token to add, so the remote service refuses.
  { path: '/api/orgs/memberships', status: 401, console: null, remote: { url: '/api/orgs/memberships', authorization: undefined } },
];

test('the secret goes to the console and never to the remote service', async () => {
  const remote = await startRemoteService();
  const owner = remote.addUser({ email: 'owner@corvantine.test', password: 'e2e-password' });
  const KEY = remote.directory.mintKey(owner.id, 'e2e', ['read', 'write'], Date.now());
  const app = await launch();
  try {
    const { session, home } = app;
    await session.setTimeouts({ script: 20000 });
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const { secret } = await localRecord(session);

    // The page's first console call after the ready event: link the console to the stand-in.
    const put = await session.executeAsync(pageCall, '/api/app/connection', {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ host: remote.origin, key: KEY }),
    });
    assert.deepEqual(put, { status: 200, body: { ok: true, connected: true, host: remote.origin } });

    for (const route of routesFor(KEY)) {
      const before = remote.requests.length;
      const answer = await session.executeAsync(pageCall, route.path);
      assert.equal(answer.status, route.status, `${route.path}: ${JSON.stringify(answer)}`);
      // The console writes a request's line once the answer has gone, so the page may see the
      // answer first.
      const loggedFor = async () => (await consoleRequests(home)).filter((r) => r.path === route.console && r.method !== 'OPTIONS');
      if (route.console) await waitUntil(async () => (await loggedFor()).length > 0, 5000, `${route.console} in the console log`);
      const logged = await loggedFor();
      assert.equal(logged.length, route.console ? 1 : 0, route.path);
      assert.ok(logged.every((r) => r.access === 'authorised'), JSON.stringify(logged));
      // The connect page checks on its own that the remote service answers; that probe carries
      // nothing, and every request is checked for the secret below.
      const received = remote.requests.slice(before)
        .filter((r) => r.method !== 'OPTIONS' && r.url !== '/api/auth/session');
      assert.deepEqual(received.map((r) => ({ url: r.url, authorization: r.headers.authorization })),
        route.remote ? [route.remote] : [], route.path);
    }

    const seen = await consoleRequests(home);
    assert.ok(seen.some((r) => r.method === 'PUT' && r.path === '/api/app/connection' && r.access === 'authorised'));
    assert.ok(seen.every((r) => r.access !== 'refused'), JSON.stringify(seen));
    assert.ok(remote.requests.length > 0);
    for (const r of remote.requests) {
      assert.ok(!JSON.stringify(r).includes(secret), `the secret reached the remote service: ${r.method} ${r.url}`);
      assert.ok(!('x-drovik-local-secret' in r.headers));
    }
  } finally {
    await app.stop();
    await remote.close();
  }
});
