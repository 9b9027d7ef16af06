import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHostOriginResolver } from '@desktop/console/host-origin.js';
import { fakeFetch, jsonResponse } from '../fakes.js';

const DEFAULT = 'https://app.corvantine.example';
const ALTERNATE = 'https://corvantine.example';
const CONSOLE = 'http://127.0.0.1:7878';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

// connection: the console's answer (an object, a raw text, or an Error); up: origins whose
// session probe answers; everything else hangs until aborted.
function world({ connection, up = [], consoleOrigin = CONSOLE }) {
  const fetch = fakeFetch((url, init) => {
    if (url === `${CONSOLE}/api/app/connection`) {
      if (connection instanceof Error) throw connection;
      return jsonResponse(connection);
    }
    const origin = url.replace(/\/api\/auth\/session$/, '');
    if (up.includes(origin)) return new Response('', { status: 401 });
    return new Promise((_, reject) => {
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
  });
  const resolver = createHostOriginResolver({
    getConsoleOrigin: async () => consoleOrigin,
    fetch,
    defaultOrigin: DEFAULT,
    alternateOrigin: ALTERNATE,
  });
  const probes = () => fetch.calls.filter((c) => c.url.endsWith('/api/auth/session')).map((c) => c.url.slice(0, -'/api/auth/session'.length));
  return { fetch, resolver, probes };
}

async function resolveNow(resolver) {
  const result = resolver.resolve();
  await vi.advanceTimersByTimeAsync(20_000);
  return result;
}

describe('resolveHostOrigin', () => {
  it.each([
    { name: 'plain http on a public host', host: 'http://evil.example', up: [ALTERNATE], origin: ALTERNATE, probes: [DEFAULT, ALTERNATE] },
    { name: 'a user name in the origin', host: 'https://user@corvantine.example', up: [DEFAULT], origin: DEFAULT, probes: [DEFAULT] },
    { name: 'a password in the origin', host: 'https://:pw@evil.example', up: [], origin: DEFAULT, probes: [DEFAULT, ALTERNATE] },
    { name: 'the alternate origin, answering', host: ALTERNATE, up: [ALTERNATE, DEFAULT], origin: ALTERNATE, probes: [ALTERNATE] },
    { name: 'the alternate origin, nothing answers', host: ALTERNATE, up: [], origin: ALTERNATE, probes: [ALTERNATE, DEFAULT] },
    { name: 'the default origin with a path', host: `${DEFAULT}/x`, up: [DEFAULT], origin: DEFAULT, probes: [DEFAULT] },
    { name: 'a loopback development origin', host: 'http://localhost:3000', up: [], origin: 'http://localhost:3000', probes: [] },
    { name: 'an IPv6 loopback origin', host: 'http://[::1]:3000/', up: [], origin: 'http://[::1]:3000', probes: [] },
    { name: 'another https origin', host: 'https://eu.corvantine.example/', up: [], origin: 'https://eu.corvantine.example', probes: [] },
    { name: 'no host', host: undefined, up: [ALTERNATE], origin: ALTERNATE, probes: [DEFAULT, ALTERNATE] },
    { name: 'a host that is not a URL', host: 'corvantine', up: [DEFAULT], origin: DEFAULT, probes: [DEFAULT] },
    { name: 'a host that is not text', host: 42, up: [DEFAULT], origin: DEFAULT, probes: [DEFAULT] },
  ])('$name', async ({ host, up, origin, probes }) => {
    const w = world({ connection: { ok: true, host }, up });
    expect(await resolveNow(w.resolver)).toBe(origin);
    expect(w.probes()).toEqual(probes);
  });

  it.each([
    { name: 'the console read fails', connection: new Error('refused') },
    { name: 'the console answers no JSON', connection: 'not json' },
  ])('falls back to the default origin when $name', async ({ connection }) => {
    const w = world({ connection, up: [] });
    expect(await resolveNow(w.resolver)).toBe(DEFAULT);
  });

  it('probes nothing on the console when it is not known', async () => {
    const w = world({ connection: { host: ALTERNATE }, up: [ALTERNATE], consoleOrigin: null });
    expect(await resolveNow(w.resolver)).toBe(ALTERNATE);
    expect(w.fetch.calls.map((c) => c.url)).toEqual([`${DEFAULT}/api/auth/session`, `${ALTERNATE}/api/auth/session`]);
  });

  it('gives up on a probe after 4 s and reads the console without a secret', async () => {
    const w = world({ connection: { host: DEFAULT }, up: [ALTERNATE] });
    const settled = vi.fn();
    w.resolver.resolve().then(settled);
    await vi.advanceTimersByTimeAsync(3999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toHaveBeenCalledWith(ALTERNATE);
    expect(w.fetch.calls[0].headers.has('x-drovik-local-secret')).toBe(false);
  });

  it('keeps the origin for 60 s unless dropped', async () => {
    const w = world({ connection: { host: 'https://eu.corvantine.example' } });
    await resolveNow(w.resolver);
    vi.advanceTimersByTime(39_000);
    await resolveNow(w.resolver);
    expect(w.fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    await resolveNow(w.resolver);
    expect(w.fetch).toHaveBeenCalledTimes(2);
    w.resolver.drop();
    await resolveNow(w.resolver);
    expect(w.fetch).toHaveBeenCalledTimes(3);
  });

  it('does not cache a look-up that was under way when the connection changed', async () => {
    // Not linked yet: the look-up probes the built-in origins, which hang until their time ends.
    const w = world({ connection: { host: null } });
    const before = w.resolver.resolve();
    await vi.advanceTimersByTimeAsync(100);
    w.resolver.drop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await before).toBe(DEFAULT);
    const seen = w.fetch.calls.length;
    await resolveNow(w.resolver);
    // The console is asked again rather than the stale answer served from the cache.
    expect(w.fetch.calls.slice(seen).some((c) => c.url === `${CONSOLE}/api/app/connection`)).toBe(true);
  });
});
