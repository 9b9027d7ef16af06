import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkLocalConnection } from '@desktop/console/connection.js';
import { FakeWindow, fakeFetch, jsonResponse } from '../fakes.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('checkLocalConnection', () => {
  it.each([
    ['connected', () => jsonResponse({ ok: true, connected: true }), 'connected'],
    ['connected as text', () => jsonResponse({ ok: true, connected: 'yes' }), 'not_connected'],
    ['not connected', () => jsonResponse({ ok: true, connected: false }), 'not_connected'],
    ['ok false', () => jsonResponse({ ok: false, connected: true }), 'sidecar_unreachable'],
    ['status 401', () => jsonResponse({ ok: true, connected: true }, 401), 'sidecar_unreachable'],
    ['a body that is no JSON', () => jsonResponse('<html>'), 'sidecar_unreachable'],
    ['a list', () => jsonResponse([{ ok: true }]), 'sidecar_unreachable'],
    ['a network error', () => Promise.reject(new TypeError('Failed to fetch')), 'sidecar_unreachable'],
  ])('%s', async (_name, answer, expected) => {
    const win = new FakeWindow();
    win.__corvantineLocal = { port: 7878, secret: 's'.repeat(64) };
    const fetch = fakeFetch(answer);
    expect(await checkLocalConnection(win, fetch)).toBe(expected);
    expect(fetch.calls[0].url).toBe('http://127.0.0.1:7878/api/app/connection');
    expect(fetch.calls[0].headers.has('x-drovik-local-secret')).toBe(false);
  });

  it('is unreachable when no port arrives in time', async () => {
    const fetch = fakeFetch(() => jsonResponse({ ok: true, connected: true }));
    const result = checkLocalConnection(new FakeWindow(), fetch, 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await result).toBe('sidecar_unreachable');
    expect(fetch).not.toHaveBeenCalled();
  });
});
