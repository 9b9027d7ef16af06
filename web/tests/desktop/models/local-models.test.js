import { describe, expect, it, vi } from 'vitest';
import { VERSION } from '@fakes/ollama/server.cjs';
import { firstRunDownload, startFirstRunDownload } from '@desktop/models/first-run-download.js';
import { createLocalModels } from '@desktop/models/local-models.js';
import { FakeWindow } from '../fakes.js';
import { pulled, startModelServer } from './model-server.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

// `server` as the fake model server takes its options.
async function setUp({ embedded = true, server: options, storage = {}, agentsMode } = {}) {
  const server = await startModelServer(options);
  const win = new FakeWindow();
  win.__corvantineLocal = { port: 7878, ollama: { adopted: !embedded, baseUrl: `${server.url}//`, embedded } };
  const store = memoryStorage(storage);
  const models = createLocalModels({ win, storage: store, agentsMode });
  return { server, win, store, models };
}

describe('opening the Local models page', () => {
  it('with the app’s own server: detects, then downloads the missing set once per device', async () => {
    const { server, store, models } = await setUp({ server: { installed: ['qwen3:4b'] } });
    await models.open();
    expect(models.state.value).toBe('ready');
    expect(models.baseUrl.value).toBe(server.url);
    expect(models.version.value).toBe(VERSION);
    expect(pulled(server)).toEqual(['qwen2.5-coder:7b', 'deepseek-r1:8b', 'nomic-embed-text']);
    expect(store.map.get('corvantine:local-models-autostarted')).toBe('1');
    expect(models.missingModels.value).toEqual([]);
    await models.open();
    expect(pulled(server)).toHaveLength(3);
  });

  it('with the user’s own Ollama nothing downloads until asked', async () => {
    const { server, models } = await setUp({ embedded: false });
    await models.open();
    expect(models.mayAutoPull.value).toBe(false);
    expect(pulled(server)).toEqual([]);
    expect(models.missingModels.value.map((m) => m.id)).toEqual(['qwen3:4b', 'qwen2.5-coder:7b', 'deepseek-r1:8b', 'nomic-embed-text']);
    await models.pullAutomatic();
    expect(pulled(server)).toEqual(['qwen3:4b', 'qwen2.5-coder:7b', 'deepseek-r1:8b', 'nomic-embed-text']);
  });

  it('paused: nothing downloads', async () => {
    const { server, models } = await setUp({ storage: { 'corvantine:local-models-paused': '1' } });
    await models.open();
    expect(models.paused.value).toBe(true);
    expect(pulled(server)).toEqual([]);
  });

  it('drops stored choices that are not JSON and keeps good ones', async () => {
    const bad = await setUp({ embedded: false, storage: { 'corvantine:local-model-roles': '{oops' } });
    await bad.models.open();
    expect(bad.store.map.has('corvantine:local-model-roles')).toBe(false);
    const good = await setUp({ embedded: false, server: { installed: ['qwen3:8b'] }, storage: { 'corvantine:local-model-roles': '{"planning":"qwen3:8b","x":5}' } });
    await good.models.open();
    expect(good.models.roleAssignments.value.find((a) => a.role === 'planning')).toMatchObject({ model: 'qwen3:8b', source: 'chosen' });
    good.models.clearRole('planning');
    expect(good.store.map.get('corvantine:local-model-roles')).toBe('{}');
  });

  it('an unreachable server: state unreachable with the error', async () => {
    const win = new FakeWindow();
    const models = createLocalModels({ fetchImpl: async () => { throw new TypeError('Load failed'); }, win, storage: memoryStorage() });
    await models.open();
    expect(models.baseUrl.value).toBe('http://127.0.0.1:11434');
    expect(models.embeddedRuntime.value).toBeNull();
    expect([models.state.value, models.lastError.value]).toEqual(['unreachable', 'Load failed']);
  });
});

describe('single pulls', () => {
  it.each([
    { name: 'success', status: 'ready' },
    { name: 'a stream that ends without success, model listed', fault: { kind: 'vanish' }, listed: true, status: 'ready' },
    { name: 'a stream that ends without success, model absent', fault: { kind: 'vanish' }, status: 'failed', failed: 'download failed' },
    { name: 'a model the registry does not have', registry: { 'llama3.2': null }, status: 'failed', failed: 'pull model manifest: file does not exist' },
  ])('$name', async (c) => {
    const faults = [];
    const { server, models } = await setUp({ embedded: false, server: { faults, registry: c.registry } });
    await models.detect();
    // Listed after the page looked: another client downloaded it meanwhile.
    if (c.listed) await (await fetch(`${server.url}/api/pull`, { method: 'POST', body: '{"model":"llama3.2"}' })).text();
    if (c.fault) faults.push(c.fault);
    await models.pull('llama3.2');
    expect(models.pulls.get('llama3.2')).toMatchObject({ status: c.status, done: c.status === 'ready', failed: c.failed ?? null });
  });

  it('one pull per model at a time; cancelling pauses it', async () => {
    const { server, models } = await setUp({
      embedded: false,
      server: { registry: { 'qwen3:4b': 10 }, faults: [{ kind: 'stall', after_bytes: 4 }], pace: { lineBytes: 4 } },
    });
    await models.detect();
    const running = models.pull('qwen3:4b');
    await vi.waitFor(() => expect(models.pulls.get('qwen3:4b')?.completed).toBe(4));
    await models.pull('qwen3:4b');
    expect(pulled(server)).toEqual(['qwen3:4b']);
    models.cancelPull('qwen3:4b');
    await running;
    expect(models.pulls.get('qwen3:4b')).toMatchObject({ status: 'paused', done: false, failed: null, completed: 4, total: 10 });
  });

  it('pauseAll stops every pull and the first-run download and is remembered; resumeAll starts them again', async () => {
    const stall = { kind: 'stall', after_bytes: 0 };
    const { server, store, models } = await setUp({ server: { faults: [stall, stall] } });
    await models.detect();
    const first = startFirstRunDownload({ baseUrl: server.url });
    const other = models.pull('nomic-embed-text');
    await vi.waitFor(() => expect(pulled(server)).toHaveLength(2));
    models.pauseAll();
    expect(await first).toBe(false);
    await other;
    expect(store.map.get('corvantine:local-models-paused')).toBe('1');
    expect(firstRunDownload.value.status).toBe('paused');
    expect(models.pulls.get('nomic-embed-text').status).toBe('paused');
    await models.pullAutomatic();
    expect(pulled(server)).toHaveLength(2);

    await models.resumeAll();
    expect(store.map.has('corvantine:local-models-paused')).toBe(false);
    await vi.waitFor(() => expect(firstRunDownload.value.status).toBe('ready'));
    await vi.waitFor(() => expect(models.isInstalled('nomic-embed-text')).toBe(true));
    expect(new Set(pulled(server).slice(2))).toEqual(new Set(['qwen3:4b', 'qwen2.5-coder:7b', 'deepseek-r1:8b', 'nomic-embed-text']));
  });
});

describe('chat', () => {
  it.each([
    { name: 'a local model', model: 'qwen3:4b', sends: true },
    { name: 'a cloud model nobody chose', model: 'kimi-k2.7-code:cloud', mode: 'auto', error: 'cloud_model_not_chosen' },
    { name: 'a chosen cloud model, mode automatic', model: 'kimi-k2.7-code:cloud', chosen: true, mode: 'auto', sends: true },
    { name: 'a chosen cloud model, this computer only', model: 'kimi-k2.7-code:cloud', chosen: true, mode: 'local', error: 'cloud_model_refused' },
    { name: 'a chosen cloud model, mode unreadable', model: 'glm-5:cloud', chosen: true, mode: new Error('sidecar_unreachable'), error: 'cloud_model_refused' },
    { name: 'no model', model: ' ', error: 'model_missing' },
  ])('$name', async (c) => {
    const agentsMode = vi.fn(async () => {
      if (c.mode instanceof Error) throw c.mode;
      return c.mode;
    });
    const { server, models } = await setUp({ agentsMode, server: { installed: ['qwen3:4b', 'kimi-k2.7-code:cloud'] } });
    if (c.chosen) models.assignRole('review', c.model);
    const result = models.chat(c.model, 'system', 'user');
    if (c.sends) expect(await result).toBe(`A reply from ${c.model}.`);
    else await expect(result).rejects.toThrow(c.error);
    expect(server.requests.filter((r) => r.method === 'POST' && r.path === '/api/chat')).toHaveLength(c.sends ? 1 : 0);
  });
});
