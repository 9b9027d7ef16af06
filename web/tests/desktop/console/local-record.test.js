import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readLocalRecord, resolveLocalPort } from '@desktop/console/local-record.js';
import { createPortCache } from '@desktop/console/port-cache.js';
import { FakeWindow } from '../fakes.js';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe('the local record', () => {
  // One rule for the port wherever the page reads it: requests and the agent stream alike.
  it.each([
    [{ port: 7878 }, 7878],
    [{ port: '7900' }, 7900],
    [{ port: ' 7900 ' }, 7900],
    [{ port: 65535 }, 65535],
    [{ port: 0 }, null],
    [{ port: 65536 }, null],
    [{ port: 70000 }, null],
    [{ port: '70000' }, null],
    [{ port: '78a' }, null],
    [{ port: '-1' }, null],
    [{ port: 7.5 }, null],
    [{ port: true }, null],
    [undefined, null],
  ])('reads the console port of %j as %s', (record, port) => {
    expect(readLocalRecord(record)?.port ?? null).toBe(port);
  });

  it.each([
    ['a full record', { native_updater: true, ollama: { adopted: false, baseUrl: 'http://127.0.0.1:11435', embedded: true }, port: 7878, ready: true, secret: 's' },
      { port: 7878, secret: 's', ollama: { baseUrl: 'http://127.0.0.1:11435', embedded: true, adopted: false }, nativeUpdater: true }],
    ['no secret, a server without an address, an updater that is not true', { port: 7878, secret: 5, ollama: { baseUrl: '  ', embedded: true }, native_updater: 'yes' },
      { port: 7878, secret: '', ollama: null, nativeUpdater: false }],
    ['a server whose flags are not said', { ollama: { baseUrl: 'http://127.0.0.1:11434', embedded: 'no' } },
      { port: null, secret: '', ollama: { baseUrl: 'http://127.0.0.1:11434', embedded: null, adopted: null }, nativeUpdater: false }],
    ['not a record', 'port=7878', null],
  ])('reads %s', (_name, value, expected) => {
    expect(readLocalRecord(value)).toEqual(expected);
  });
});

describe('resolveLocalPort', () => {
  it.each([
    { name: 'record present', record: { port: 7878 }, events: [], wait: 0, expected: 7878 },
    { name: 'ready event', record: undefined, events: [[100, { port: 7879 }]], wait: 100, expected: 7879 },
    { name: 'ready event without a port', record: undefined, events: [[100, { ready: true }]], wait: 100, expected: null },
    { name: 'port as text', record: undefined, events: [[100, { port: '61234' }]], wait: 100, expected: 61234 },
    { name: 'port out of range', record: { port: 70000 }, events: [[100, { port: 70000 }]], wait: 5000, expected: null },
    { name: 'record without a port waits', record: { port: 0 }, events: [[4999, { port: 7880 }]], wait: 4999, expected: 7880 },
    { name: 'timeout', record: undefined, events: [[5001, { port: 7881 }]], wait: 5000, expected: null },
  ])('$name', async ({ record, events, wait, expected }) => {
    const win = new FakeWindow();
    win.__corvantineLocal = record;
    for (const [at, detail] of events) setTimeout(() => win.emit('corvantine-local-ready', detail), at);
    const settled = vi.fn();
    resolveLocalPort(win).then(settled);
    await vi.advanceTimersByTimeAsync(wait);
    expect(settled).toHaveBeenCalledWith(expected);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(settled).toHaveBeenCalledTimes(1);
  });
});

describe('createPortCache', () => {
  // The page's cache over the real port resolution on a fake window.
  function pageCache(win) {
    const resolvePort = vi.fn(() => resolveLocalPort(win));
    return { cache: createPortCache({ resolvePort }), resolvePort };
  }

  it('gives a known origin at once and shares one pending resolution', async () => {
    const win = new FakeWindow();
    const { cache, resolvePort } = pageCache(win);
    const first = cache.get();
    const second = cache.get();
    win.emit('corvantine-local-ready', { port: 7878 });
    expect(await first).toBe('http://127.0.0.1:7878');
    expect(await second).toBe('http://127.0.0.1:7878');
    expect(await cache.get()).toBe('http://127.0.0.1:7878');
    expect(resolvePort).toHaveBeenCalledTimes(1);
  });

  it('remembers a miss for 15 s, then retries in the background', async () => {
    const win = new FakeWindow();
    const { cache, resolvePort } = pageCache(win);

    const first = vi.fn();
    cache.get().then(first);
    await vi.advanceTimersByTimeAsync(4999);
    expect(first).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(first).toHaveBeenCalledWith(null);

    await vi.advanceTimersByTimeAsync(1000);
    expect(await cache.get()).toBeNull();
    expect(resolvePort).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(15_000);
    expect(await cache.get()).toBeNull();
    expect(resolvePort).toHaveBeenCalledTimes(2);
    expect(await cache.get()).toBeNull();
    expect(resolvePort).toHaveBeenCalledTimes(2);

    win.emit('corvantine-local-ready', { port: 7900 });
    await vi.advanceTimersByTimeAsync(0);
    expect(await cache.get()).toBe('http://127.0.0.1:7900');
  });

  it('follows an announced port at once and ignores what is not a port', async () => {
    const win = new FakeWindow();
    const { cache } = pageCache(win);
    cache.get();
    await vi.advanceTimersByTimeAsync(5000);
    for (const bad of ['6123x', 0, -1, 1.5, 70000, null]) cache.announce(bad);
    expect(await cache.get()).toBeNull();
    cache.announce('61234');
    expect(await cache.get()).toBe('http://127.0.0.1:61234');
    cache.announce(7879);
    expect(await cache.get()).toBe('http://127.0.0.1:7879');
  });

  it('counts a failing resolution as a miss', async () => {
    const resolvePort = vi.fn(async () => {
      throw new Error('gone');
    });
    const cache = createPortCache({ resolvePort });
    expect(await cache.get()).toBeNull();
    expect(await cache.get()).toBeNull();
    expect(resolvePort).toHaveBeenCalledTimes(1);
  });
});
