import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PROGRESS_TABLE_LIMIT, createProgressTable, firstRunDownload, installFirstRunTrigger, pauseFirstRunDownload, startFirstRunDownload,
} from '@desktop/models/first-run-download.js';
import { FakeWindow } from '../fakes.js';
import { pulled, startModelServer } from './model-server.js';

const BASE = 'http://127.0.0.1:11435';
const DELAYS = [2000, 5000, 15000, 30000, 60000];
const ERROR = { kind: 'error', message: 'max retries exceeded: unexpected EOF' };
// A download of a few lines, slow enough to be seen between its start and its end.
const WATCHABLE = { rate: 20_000, tickMs: 20, lineBytes: 200 };

// Records the retry waits instead of sleeping them; `onWait` may act during the wait.
function recordingSleep(onWait = () => {}) {
  const waits = [];
  const sleep = vi.fn(async (ms) => {
    waits.push(ms);
    await onWait(ms, waits.length);
  });
  return { sleep, waits };
}

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k) };
}

beforeEach(async () => {
  // The state is the page load's; each case starts from a finished run.
  await startFirstRunDownload({ baseUrl: (await startModelServer({ installed: ['qwen3:4b'] })).url });
});

describe('progress table', () => {
  it('sums the latest counts of every status that carried a total', () => {
    const table = createProgressTable();
    expect(table.add({ status: 'pulling manifest' })).toBeNull();
    expect(table.add({ status: 'pulling a', total: 100 })).toEqual({ completed: 0, total: 100 });
    expect(table.add({ status: 'pulling a', completed: 40, total: 100 })).toEqual({ completed: 40, total: 100 });
    expect(table.add({ status: 'pulling b', completed: 5, total: 10 })).toEqual({ completed: 45, total: 110 });
    expect(table.add({ status: 'pulling a', total: 100 })).toEqual({ completed: 45, total: 110 });
    expect(table.add({ status: 'verifying sha256 digest' })).toEqual({ completed: 45, total: 110 });
  });

  it('stays bounded when every line names a new status, and keeps counting the ones it holds', () => {
    const table = createProgressTable();
    let sum = null;
    for (let n = 0; n < PROGRESS_TABLE_LIMIT * 40; n++) sum = table.add({ status: `pulling ${n}`, completed: 1, total: 2 });
    expect(sum).toEqual({ completed: PROGRESS_TABLE_LIMIT, total: 2 * PROGRESS_TABLE_LIMIT });
    expect(table.add({ status: 'pulling 0', completed: 2, total: 2 })).toEqual({ completed: PROGRESS_TABLE_LIMIT + 1, total: 2 * PROGRESS_TABLE_LIMIT });
  });
});

describe('first-run download', () => {
  it('downloads the embedded model with the summed progress and ends ready', async () => {
    const server = await startModelServer({ registry: { 'qwen3:4b': 2000 }, pace: WATCHABLE });
    const seen = [];
    // A base URL with a trailing slash reaches the server's own paths.
    const ready = startFirstRunDownload({ baseUrl: `${server.url}/` });
    const timer = setInterval(() => seen.push(firstRunDownload.value && { ...firstRunDownload.value }), 0);
    expect(await ready).toBe(true);
    clearInterval(timer);
    expect(firstRunDownload.value).toMatchObject({ id: 'qwen3:4b', status: 'ready', done: true, attempt: 1, completed: 2000, total: 2000 });
    expect(server.requests.find((r) => r.method === 'POST')).toMatchObject({ path: '/api/pull', body: { model: 'qwen3:4b', stream: true } });
    expect(seen.some((s) => s && !s.done && s.total === 2000 && s.completed < 2000)).toBe(true);
  });

  it('is single-flight: every call while one runs gets the same promise', async () => {
    const server = await startModelServer();
    const first = startFirstRunDownload({ baseUrl: server.url });
    const second = startFirstRunDownload({ baseUrl: server.url });
    expect(second).toBe(first);
    await first;
    expect(pulled(server)).toHaveLength(1);
  });

  it('retries after 2, 5, 15, 30 and 60 seconds and fails after the sixth attempt with the last error', async () => {
    const server = await startModelServer({ faults: Array.from({ length: 6 }, () => ERROR) });
    const states = [];
    const { sleep, waits } = recordingSleep(() => states.push({ ...firstRunDownload.value }));
    expect(await startFirstRunDownload({ baseUrl: server.url, sleep, now: () => 1000 })).toBe(false);
    expect(waits).toEqual(DELAYS);
    expect(pulled(server)).toHaveLength(6);
    expect(states.map((s) => [s.status, s.attempt, s.retryAt])).toEqual(DELAYS.map((d, i) => ['retrying', i + 1, 1000 + d]));
    expect(states[0].lastFailure).toBe('max retries exceeded: unexpected EOF');
    expect(firstRunDownload.value).toMatchObject({ status: 'failed', done: false, failed: 'max retries exceeded: unexpected EOF', attempt: 6 });
  });

  it('fails an attempt whose stream ended without the model appearing, then succeeds on the next', async () => {
    const server = await startModelServer({ faults: [{ kind: 'vanish' }] });
    const { sleep } = recordingSleep();
    expect(await startFirstRunDownload({ baseUrl: server.url, sleep, delays: DELAYS })).toBe(true);
    expect(sleep).toHaveBeenCalledTimes(1);
    expect(firstRunDownload.value).toMatchObject({ status: 'ready', attempt: 2, lastFailure: null });
  });

  it('an unreachable server counts as a failed attempt', async () => {
    const fetchImpl = vi.fn(async () => {
      throw new TypeError('Load failed');
    });
    const { sleep, waits } = recordingSleep();
    expect(await startFirstRunDownload({ baseUrl: BASE, fetchImpl, sleep, delays: [1, 2] })).toBe(false);
    expect(waits).toEqual([1, 2]);
    expect(firstRunDownload.value).toMatchObject({ status: 'failed', failed: 'Load failed' });
  });

  it('pausing during the first retry wait ends the run paused, with no further attempt', async () => {
    const server = await startModelServer({ faults: [ERROR] });
    const { sleep } = recordingSleep(() => pauseFirstRunDownload());
    expect(await startFirstRunDownload({ baseUrl: server.url, sleep })).toBe(false);
    expect(pulled(server)).toHaveLength(1);
    expect(firstRunDownload.value).toMatchObject({ status: 'paused', done: false, retryAt: null });
  });

  it('pausing while the stream runs aborts it; starting again begins at attempt 1 and keeps the progress', async () => {
    const server = await startModelServer({ registry: { 'qwen3:4b': 100 }, faults: [{ kind: 'stall', after_bytes: 30 }], pace: { lineBytes: 10 } });
    const run = startFirstRunDownload({ baseUrl: server.url });
    await vi.waitFor(() => expect(firstRunDownload.value.completed).toBe(30));
    pauseFirstRunDownload();
    expect(await run).toBe(false);
    expect(firstRunDownload.value).toMatchObject({ status: 'paused', completed: 30, total: 100 });
    const again = startFirstRunDownload({ baseUrl: server.url });
    expect(firstRunDownload.value).toMatchObject({ status: 'starting', attempt: 1, completed: 30, total: 100 });
    expect(await again).toBe(true);
  });

  it('a pause after the last attempt failed leaves the failure shown', async () => {
    const server = await startModelServer({ faults: [ERROR, ERROR] });
    const { sleep } = recordingSleep();
    expect(await startFirstRunDownload({ baseUrl: server.url, sleep, delays: [1] })).toBe(false);
    pauseFirstRunDownload();
    expect(firstRunDownload.value).toMatchObject({ status: 'failed', failed: 'max retries exceeded: unexpected EOF', done: false });
  });

  it('an installed model is ready at once, without a pull, also when it is listed with its tag', async () => {
    const server = await startModelServer({ installed: ['nomic-embed-text'] });
    expect(await startFirstRunDownload({ baseUrl: server.url, model: 'nomic-embed-text' })).toBe(true);
    expect(server.requests.map((r) => r.path)).not.toContain('/api/pull');
  });
});

describe('start-up trigger', () => {
  const EMBEDDED = { port: 7878, ollama: { adopted: false, baseUrl: BASE, embedded: true } };
  it.each([
    { name: 'the record names the app’s own server', record: EMBEDDED, starts: [BASE] },
    { name: 'the user’s own Ollama', record: { ollama: { adopted: true, baseUrl: BASE, embedded: false } }, starts: [] },
    { name: 'no model server', record: { ollama: null }, starts: [] },
    { name: 'an empty address', record: { ollama: { embedded: true, baseUrl: ' ' } }, starts: [] },
    { name: 'paused on an earlier launch', record: EMBEDDED, paused: true, starts: [] },
    { name: 'no record yet, then two ready events', events: [EMBEDDED, EMBEDDED], starts: [BASE] },
    { name: 'a first event for the user’s Ollama, then one for the app’s', events: [{ ollama: { embedded: false, baseUrl: BASE } }, EMBEDDED], starts: [BASE] },
  ])('$name', (c) => {
    const win = new FakeWindow();
    if (c.record) win.__corvantineLocal = c.record;
    const start = vi.fn();
    const storage = memoryStorage(c.paused ? { 'corvantine:local-models-paused': '1' } : {});
    installFirstRunTrigger({ win, storage, start });
    for (const detail of c.events ?? []) win.emit('corvantine-local-ready', detail);
    expect(start.mock.calls.map(([options]) => options.baseUrl)).toEqual(c.starts);
  });
});
