// corvantine: links reaching the real shell through the desktop's link service (a second launch
// with the link, or a launch by the link), and the navigation hook sending the sign-in page the
// user opens to the default browser.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { handLink, launch, makeHome, repoRoot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { clickWindowMiddle, overlay } from '../lib/hostile.mjs';
import { consoleRequests, localRecord, recordPageEvents, waitForPageEvent } from '../lib/observe.mjs';

const OPEN_LINK = `corvantine://open?to=${encodeURIComponent('/build?tab=1')}`;
const DEFAULT_REMOTE_ORIGIN = 'https://app.corvantine.example';

const secondLaunch = (home, link) => handLink(home, link);

// The signed-out page sends an in-app target on to the connect page, naming it as next.
const connectPageNext = (next) => `return location.pathname === '/desktop-connect' &&
  new URLSearchParams(location.search).get('next') === ${JSON.stringify(next)}`;

test('an open link given to a second launch reaches the running page', async () => {
  const app = await launch();
  try {
    const { session, home } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await recordPageEvents(session, ['corvantine-open']);
    await secondLaunch(home, OPEN_LINK);
    const open = await waitForPageEvent(session, (e) => e.type === 'corvantine-open');
    assert.deepEqual(open.detail, { to: '/build?tab=1' });
    await session.waitFor(connectPageNext('/build?tab=1'));
  } finally {
    await app.stop();
  }
});

test('a launch by an open link delivers it once the page is there', async () => {
  const app = await launch({ args: [OPEN_LINK] });
  try {
    await app.session.waitFor(connectPageNext('/build?tab=1'), { timeoutMs: 30000 });
  } finally {
    await app.stop();
  }
});

// In order, in one launch: a refused host must leave the console unconnected.
const CONNECT_CASES = [
  {
    name: 'a foreign host',
    link: `corvantine://connect?key=cv_e2e1&host=${encodeURIComponent('https://evil.example')}`,
    event: { type: 'corvantine-connect-failed', detail: { reason: 'deep_link_host_refused: https://evil.example' } },
    connection: { ok: true, connected: false, host: null },
    puts: 0,
  },
  {
    name: 'no host: the default remote origin',
    link: 'corvantine://connect?key=cv_e2e2',
    event: { type: 'corvantine-connected', detail: null },
    connection: { ok: true, connected: true, host: DEFAULT_REMOTE_ORIGIN },
    puts: 1,
  },
];

test('connect links reach the console only for the remote service', async () => {
  const app = await launch();
  try {
    const { session, home } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const { port } = await localRecord(session);
    await recordPageEvents(session, ['corvantine-connected', 'corvantine-connect-failed']);
    let seen = 0;
    for (const c of CONNECT_CASES) {
      await secondLaunch(home, c.link);
      const event = await waitForPageEvent(session, () => true, { after: seen });
      seen += 1;
      assert.deepEqual({ type: event.type, detail: event.detail }, c.event, c.name);
      const connection = await (await fetch(`http://127.0.0.1:${port}/api/app/connection`)).json();
      assert.deepEqual(connection, c.connection, c.name);
      const puts = (await consoleRequests(home)).filter((r) => r.method === 'PUT' && r.path === '/api/app/connection');
      assert.equal(puts.length, c.puts, c.name);
      assert.ok(puts.every((r) => r.access === 'authorised' && r.status === 200), JSON.stringify(puts));
    }
  } finally {
    await app.stop();
  }
});

// Only the user's own click in the page sends the sign-in page to the browser; a script's
// navigation there opens nothing. Either way the window stays where it was.
test('a sign-in page the user opens goes to the default browser and the window stays', async () => {
  const home = await makeHome();
  const browserLog = join(home, 'browser.log');
  const url = 'https://x.supabase.co/auth/v1/authorize?provider=github';
  const app = await launch({
    home,
    env: { PATH: `${join(repoRoot, 'tests/fakes/browser')}:${process.env.PATH}`, FAKE_BROWSER_LOG: browserLog },
  });
  try {
    const { session } = app;
    await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    const before = await session.execute('return [location.href, performance.timeOrigin]');
    await session.execute('location.assign(arguments[0])', url);
    await sleep(1500);
    assert.equal(await readFile(browserLog, 'utf8').catch(() => ''), '');
    assert.deepEqual(await session.execute('return [location.href, performance.timeOrigin]'), before);

    await overlay(session, 'a', { href: url });
    await clickWindowMiddle();
    await waitUntil(async () => (await readFile(browserLog, 'utf8').catch(() => '')) !== '', 10000, 'xdg-open');
    assert.equal(await readFile(browserLog, 'utf8'), `${url}\n`);
    assert.deepEqual(await session.execute('return [location.href, performance.timeOrigin]'), before);
  } finally {
    await app.stop();
  }
});
