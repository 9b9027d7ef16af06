import { describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { createConsoleLinker, desktopKeyName, installSessionLinks } from '@desktop/links/session-links.js';
import { PENDING_SIGN_IN_KEY } from '@desktop/links/sign-in-handshake.js';
import { FakeWindow, memoryStorage } from '../fakes.js';

const NOW = 50_000_000;
const STATE = 's'.repeat(22);
const CODE = 'c'.repeat(40);
const pending = (extra = {}) => JSON.stringify({ verifier: 'v'.repeat(43), state: STATE, next: '/build', at: NOW, ...extra });

function httpError(status, data, message = `[POST] ${status}`) {
  return Object.assign(new Error(message), { status, statusCode: status, data });
}

async function setUp({ exchange, setSession, stored = pending(), global, sessionStorage = memoryStorage() } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] });
  await router.push('/desktop-connect');
  const win = new FakeWindow('corvantine-app://localhost/desktop-connect');
  win.__corvantineSessionLink = global;
  const storage = memoryStorage({ [PENDING_SIGN_IN_KEY]: stored });
  const failures = [];
  win.addEventListener('corvantine-session-failed', (e) => failures.push(e.detail.reason));
  const request = vi.fn(async (path, options) => {
    if (path === '/api/auth/desktop-session/exchange') return exchange ? exchange(options.body) : { access_token: 'at', refresh_token: 'rt' };
    throw new Error(`unexpected ${path}`);
  });
  const authClient = { auth: { setSession: vi.fn(setSession ?? (async () => ({ data: {}, error: null }))) } };
  const linkConsole = vi.fn(async () => {});
  const step = installSessionLinks({ win, storage, sessionStorage, router, request, authClient, linkConsole, now: () => NOW });
  const send = async (detail) => {
    win.emit('corvantine-session', detail);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { router, win, storage, failures, request, authClient, linkConsole, step, send };
}

const settle = () => new Promise((r) => setTimeout(r, 5));

describe('the session link', () => {
  it('exchanges code and verifier, hands both tokens over, links the console and opens next', async () => {
    const s = await setUp();
    await s.send({ code: CODE, state: STATE });
    await settle();
    expect(s.request).toHaveBeenCalledWith('/api/auth/desktop-session/exchange', {
      method: 'POST',
      body: { code: CODE, verifier: 'v'.repeat(43) },
    });
    expect(s.authClient.auth.setSession).toHaveBeenCalledWith({ access_token: 'at', refresh_token: 'rt' });
    expect(s.linkConsole).toHaveBeenCalledTimes(1);
    expect(s.router.currentRoute.value.fullPath).toBe('/build');
    expect(s.failures).toEqual([]);
    expect(s.storage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
  });

  it('takes a link that came before the page mounted from the global, exactly once', async () => {
    const s = await setUp({ global: { code: CODE, state: STATE }, stored: pending({ next: '' }) });
    s.step.mounted();
    await settle();
    // The held script delivers the same link again: ignored silently.
    await s.send({ code: CODE, state: STATE });
    await settle();
    expect(s.win.__corvantineSessionLink).toBeUndefined();
    expect(s.request).toHaveBeenCalledTimes(1);
    expect(s.failures).toEqual([]);
    expect(s.router.currentRoute.value.fullPath).toBe('/orchestrators/terminal');
  });

  it('ignores a code taken before a reload of the page, without a failure', async () => {
    const sessionStorage = memoryStorage();
    const first = await setUp({ sessionStorage });
    await first.send({ code: CODE, state: STATE });
    await settle();
    // The reloaded document gets the held script again; its pending sign-in is gone.
    const reloaded = await setUp({ sessionStorage, stored: null, global: { code: CODE, state: STATE } });
    reloaded.step.mounted();
    await settle();
    expect(reloaded.failures).toEqual([]);
    expect(reloaded.request).not.toHaveBeenCalled();
    await reloaded.send({ code: 'e'.repeat(40), state: STATE });
    await settle();
    expect(reloaded.failures).toEqual(['no_pending_sign_in']);
  });

  it('ignores a second link while the first exchange runs, and a malformed one, without a failure', async () => {
    let release;
    const s = await setUp({ exchange: () => new Promise((r) => (release = r)) });
    await s.send({ code: CODE, state: STATE });
    await s.send({ code: 'd'.repeat(40), state: STATE });
    await s.send({ code: 'c'.repeat(39), state: STATE });
    await s.send({ code: CODE, state: 'short' });
    release({ access_token: 'at', refresh_token: 'rt' });
    await settle();
    expect(s.request).toHaveBeenCalledTimes(1);
    expect(s.failures).toEqual([]);
  });

  it.each([
    ['another state: the record stays', { state: 'x'.repeat(22) }, {}, ['state_mismatch'], true],
    ['31 minutes after the press', {}, { stored: pending({ at: NOW - 31 * 60000 }) }, ['sign_in_expired'], false],
    ['no access token', {}, { exchange: async () => ({ refresh_token: 'rt' }) }, ['exchange_malformed'], false],
    ['a refusal of the service', {}, { exchange: async () => { throw httpError(400, { refusal: 'code_expired' }); } }, ['code_expired'], false],
    ['network down', {}, { exchange: async () => { throw new TypeError('fetch failed'); } }, ['host_unreachable'], false],
    ['the client refuses the session', {}, { setSession: async () => ({ error: httpError(400, undefined, 'Invalid Refresh Token') }) }, ['Invalid Refresh Token'], false],
  ])('%s', async (_name, link, options, failures, stays) => {
    const s = await setUp(options);
    await s.send({ code: CODE, state: STATE, ...link });
    await settle();
    expect(s.failures).toEqual(failures);
    expect(s.storage.getItem(PENDING_SIGN_IN_KEY) !== null).toBe(stays);
    expect(s.router.currentRoute.value.fullPath).toBe('/desktop-connect');
    // The exchange is marked as not running whatever ended it: a new link is taken.
    await s.send({ code: 'e'.repeat(40), state: STATE });
    await settle();
    const taken = s.failures.length === failures.length + 1 || s.router.currentRoute.value.fullPath === '/build';
    expect(taken).toBe(true);
  });

  it('without a sign-in client gives supabase_unavailable', async () => {
    const s = await setUp();
    s.authClient.auth.setSession = undefined;
    await s.send({ code: CODE, state: STATE });
    await settle();
    expect(s.failures).toEqual(['supabase_unavailable']);
  });

  it('after an expired link the record is gone: a new link gives no_pending_sign_in', async () => {
    const s = await setUp({ stored: pending({ at: NOW - 31 * 60000 }) });
    await s.send({ code: CODE, state: STATE });
    await s.send({ code: 'e'.repeat(40), state: STATE });
    await settle();
    expect(s.failures).toEqual(['sign_in_expired', 'no_pending_sign_in']);
  });
});

describe('linking the console after sign-in', () => {
  const config = { defaultRemoteOrigin: 'https://app.corvantine.example' };
  function linker(answers) {
    const calls = [];
    const request = vi.fn(async (path, options = {}) => {
      calls.push([options.method ?? 'GET', path, options.body]);
      const answer = answers[`${options.method ?? 'GET'} ${path}`];
      if (answer instanceof Error) throw answer;
      return answer;
    });
    const win = new FakeWindow();
    win.__corvantineAppNet = { hostOrigin: async () => 'https://alt.corvantine.example' };
    return { calls, link: createConsoleLinker({ win, config, request, now: () => new Date('2026-12-16T10:00:00Z') }) };
  }
  const KEY = { 'POST /api/settings/api-keys': { api_key: 'cv_abc' }, 'PUT /api/app/connection': { ok: true } };
  const MINT = ['POST', '/api/settings/api-keys', { name: 'Corvantine for Linux — 2026-12-16', scopes: ['read', 'write'] }];
  const PUT = ['PUT', '/api/app/connection', { host: 'https://alt.corvantine.example', key: 'cv_abc' }];
  const GET = ['GET', '/api/app/connection', undefined];

  it.each([
    ['not linked: mints and links', { ok: true, connected: false }, KEY, [GET, MINT, PUT]],
    ['already linked: no key', { ok: true, connected: true }, KEY, [GET]],
    ['an answer without ok', { connected: false }, KEY, [GET]],
    ['the GET fails', new Error('sidecar_unreachable'), KEY, [GET]],
    ['no key in the answer', { ok: true, connected: false }, { 'POST /api/settings/api-keys': { api_key: 5 } }, [GET, MINT]],
    ['minting refused (403)', { ok: true, connected: false }, { 'POST /api/settings/api-keys': httpError(403) }, [GET, MINT]],
  ])('%s', async (_name, connection, answers, calls) => {
    const l = linker({ 'GET /api/app/connection': connection, ...answers });
    await expect(l.link()).resolves.toBeUndefined();
    expect(l.calls).toEqual(calls);
  });

  it('mints at most once per page load', async () => {
    const l = linker({ 'GET /api/app/connection': { ok: true, connected: false }, 'POST /api/settings/api-keys': httpError(500) });
    await l.link();
    await l.link();
    expect(l.calls.filter(([, path]) => path === '/api/settings/api-keys')).toHaveLength(1);
  });

  it('names the key in this platform words', () => {
    expect(desktopKeyName(new Date('2027-01-02T23:59:00Z'))).toBe('Corvantine for Linux — 2027-01-02');
  });
});
