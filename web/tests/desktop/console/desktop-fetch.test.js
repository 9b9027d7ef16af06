import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDesktopFetch } from '@desktop/console/desktop-fetch.js';
import { FakeWindow, fakeFetch, jsonResponse } from '../fakes.js';

const config = {
  defaultRemoteOrigin: 'https://app.corvantine.example',
  alternateRemoteOrigin: 'https://corvantine.example',
  shellAssetHost: 'localhost',
};
const SECRET = 'a'.repeat(64);
const TOKEN = 'eyJ.token.sig';

beforeEach(() => vi.useFakeTimers({ now: 5_000_000 }));
afterEach(() => vi.useRealTimers());

function authClient(session) {
  return { auth: { onAuthStateChange: (callback) => callback('INITIAL_SESSION', session) } };
}

// A page with a console that says it is linked to `host`, and a remote service at every origin.
function page({ url, record, session = { access_token: TOKEN }, host = 'https://eu.corvantine.example' } = {}) {
  const win = new FakeWindow(url);
  win.__corvantineLocal = record;
  const fetch = fakeFetch((target) => {
    if (target.endsWith('/api/app/connection')) return jsonResponse({ ok: true, connected: true, host });
    return jsonResponse({ ok: true, at: target });
  });
  const { request } = installDesktopFetch({ win, config, authClient: authClient(session), fetch });
  return { win, fetch, request, net: win.__corvantineAppNet };
}

const lastCall = (fetch) => fetch.calls.at(-1);

describe('the routed request function', () => {
  it.each([
    {
      name: 'a console call',
      path: '/api/app/health',
      url: 'http://127.0.0.1:7878/api/app/health',
      secret: SECRET,
      bearer: null,
    },
    {
      name: 'a desktop call through the console',
      path: '/api/v1/desktop/rlo/status',
      url: 'http://127.0.0.1:7878/api/app/remote/rlo/status',
      secret: SECRET,
      bearer: null,
    },
    {
      name: 'a remote call',
      path: '/api/orgs/memberships',
      url: 'https://eu.corvantine.example/api/orgs/memberships',
      secret: null,
      bearer: `Bearer ${TOKEN}`,
    },
    { name: 'a page asset', path: '/assets/catalog.json', url: '/assets/catalog.json', secret: null, bearer: null },
  ])('sends $name with the right credentials only', async ({ path, url, secret, bearer }) => {
    const { fetch, request } = page({ record: { port: 7878, secret: SECRET } });
    await request(path);
    expect(lastCall(fetch).url).toBe(url);
    expect(lastCall(fetch).headers.get('x-drovik-local-secret')).toBe(secret);
    expect(lastCall(fetch).headers.get('authorization')).toBe(bearer);
  });

  it('routes a base URL call and keeps the query; the caller’s hook runs after routing', async () => {
    const { fetch, request } = page({ record: { port: 7878, secret: SECRET } });
    const seen = [];
    await request('/app/health', { baseURL: '/api', query: { deep: 1 }, onRequest: (ctx) => seen.push(ctx.request) });
    expect(seen).toEqual(['http://127.0.0.1:7878/api/app/health']);
    expect(lastCall(fetch).url).toBe('http://127.0.0.1:7878/api/app/health?deep=1');
  });

  it('sends no bearer without a session and no secret before one is known', async () => {
    const { fetch, request, win } = page({ record: { port: 7878, secret: null }, session: null });
    await request('/api/orgs');
    expect(lastCall(fetch).headers.has('authorization')).toBe(false);
    await request('/api/app/health');
    expect(lastCall(fetch).headers.has('x-drovik-local-secret')).toBe(false);
    win.emit('corvantine-local-ready', { port: 7878, secret: SECRET });
    win.emit('corvantine-local-ready', { port: 7878, secret: '' });
    await request('/api/app/health');
    expect(lastCall(fetch).headers.get('x-drovik-local-secret')).toBe(SECRET);
  });

  it('fails console calls with the 503 refusal after the wait, then at once, and follows a ready event', async () => {
    const { fetch, request, win } = page({ record: undefined });
    const first = request('/api/app/health').catch((error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    const error = await first;
    expect(error.message).toBe(
      "sidecar_unreachable: the app's local service did not answer, so this call has nowhere to go",
    );
    expect(error.statusCode).toBe(503);
    expect(error.data).toEqual({ refusal: 'sidecar_unreachable' });
    await expect(request('/api/app/health')).rejects.toMatchObject({ statusCode: 503 });
    expect(fetch).not.toHaveBeenCalled();

    win.emit('corvantine-local-ready', { port: 61234, secret: SECRET });
    await request('/api/app/health');
    expect(lastCall(fetch).url).toBe('http://127.0.0.1:61234/api/app/health');
  });

  // The port follows one rule for requests and the agent stream alike.
  it.each([
    ['a record whose port is text', { port: '7878', secret: SECRET }, null, ['http://127.0.0.1:7878/api/app/health']],
    ['a ready event whose port is text', undefined, { port: '61234', secret: SECRET }, ['http://127.0.0.1:61234/api/app/health']],
    ['a record whose port is out of range', { port: 70000, secret: SECRET }, null, []],
    ['a ready event whose port is out of range', undefined, { port: 70000, secret: SECRET }, []],
  ])('routes console calls after %s by the one port rule', async (_name, record, ready, urls) => {
    const { fetch, request, win } = page({ record });
    if (ready) win.emit('corvantine-local-ready', ready);
    const done = request('/api/app/health').catch((error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(fetch.calls.map((c) => c.url)).toEqual(urls);
  });

  it('asks the console for the remote origin again after the connection changed', async () => {
    const { fetch, request } = page({ record: { port: 7878, secret: SECRET } });
    const connectionReads = () => fetch.calls.filter((c) => c.url.endsWith('/api/app/connection') && !c.init.method?.match(/PUT/)).length;
    await request('/api/orgs');
    await request('/api/orgs');
    expect(connectionReads()).toBe(1);
    await request('/api/app/connection', { method: 'PUT', body: { host: 'https://x.example', key: 'cv_abc' } });
    await request('/api/orgs');
    expect(connectionReads()).toBe(2);
  });
});

describe('in a browser', () => {
  it('keeps remote calls relative without a bearer and refuses console calls', async () => {
    const { fetch, request, net } = page({ url: 'https://app.corvantine.example/dashboard' });
    await request('/api/orgs');
    expect(lastCall(fetch).url).toBe('/api/orgs');
    expect(lastCall(fetch).headers.has('authorization')).toBe(false);
    const pending = request('/api/app/health').catch((error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    expect((await pending).statusCode).toBe(503);
    expect(typeof net.fetch).toBe('function');
  });

  it.each([
    ['https://app.corvantine.example/x', false],
    ['http://127.0.0.1:3008/x', false],
    ['http://localhost/x', true],
    ['corvantine-app://localhost/x', true],
  ])('page at %s routes remote calls inside the shell: %s', async (url, inside) => {
    const { fetch, request } = page({ url, record: { port: 7878, secret: SECRET } });
    await request('/api/orgs');
    expect(lastCall(fetch).url.startsWith('https://')).toBe(inside);
  });
});

describe('__corvantineAppNet.fetch', () => {
  it('routes like the request function, failing without data', async () => {
    const { fetch, net, win } = page({ record: { port: 7878, secret: SECRET } });
    const response = await net.fetch('/api/app/export', { headers: { accept: 'application/pdf' } });
    expect(response.ok).toBe(true);
    expect(lastCall(fetch).url).toBe('http://127.0.0.1:7878/api/app/export');
    expect(lastCall(fetch).headers.get('accept')).toBe('application/pdf');
    expect(lastCall(fetch).headers.get('x-drovik-local-secret')).toBe(SECRET);
    await net.fetch('/api/reports/1');
    expect(lastCall(fetch).headers.get('authorization')).toBe(`Bearer ${TOKEN}`);
    expect(lastCall(fetch).headers.has('x-drovik-local-secret')).toBe(false);
    expect(await net.hostOrigin()).toBe('https://eu.corvantine.example');
    expect(win.__corvantineAppNet).toBe(net);

    const cold = page({ record: undefined });
    const refused = cold.net.fetch('/api/drovik/scan-path').catch((error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    const error = await refused;
    expect(error.statusCode).toBe(503);
    expect(error.data).toBeUndefined();
  });
});
