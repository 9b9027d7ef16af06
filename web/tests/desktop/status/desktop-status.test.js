import { describe, expect, it } from 'vitest';
import { deriveSegments, summarizeDesktopStatus } from '@desktop/status/desktop-status.js';
import { percentOf, sizeText } from '@desktop/models/progress-text.js';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const DAY = 86400000;
const daysAgo = (n) => new Date(NOW - n * DAY).toISOString();

const base = {
  inShell: true, now: NOW, waitingSince: NOW - 1000, announced: true, down: false, healthFailed: false,
  health: { ollama: { reachable: true, version: '0.12.3' }, pack: { id: 'corvantine-core', version: '1.0.0', compiled_at: daysAgo(0), rules: 10 } },
  bridgeOllama: { baseUrl: 'http://127.0.0.1:11434', embedded: true }, firstRun: null, online: true,
};
const status = (changes) => summarizeDesktopStatus(deriveSegments({ ...base, ...changes }, { remoteHost: 'app.corvantine.example' }));
const seg = (s, id) => s.segments.find((x) => x.id === id);
const brief = (x) => [x.tone, x.label];

describe('status segments', () => {
  it('in a plain browser: Browser, No local model, Pack not read; Ready when online', () => {
    const s = status({ inShell: false, announced: false, health: null, bridgeOllama: null });
    expect(s.segments.map(brief)).toEqual([
      ['muted', 'Browser'], ['muted', 'No local model'], ['muted', 'Pack not read'], ['ok', 'Online'],
    ]);
    expect(seg(s, 'model').detail).toBe('Local models run in the Mac app.');
    expect([s.level, s.summary]).toEqual(['ok', 'Ready']);
  });

  it.each([
    { name: 'port announced', changes: {}, local: ['ok', 'Local service'], summary: 'Ready' },
    { name: 'starting', changes: { announced: false, health: null }, local: ['working', 'Starting local service'], summary: 'Starting local service' },
    { name: 'no port after 21 s', changes: { announced: false, health: null, waitingSince: NOW - 21000 }, local: ['attention', 'Local service unavailable'], summary: 'Local service unavailable' },
    { name: 'two failed polls', changes: { healthFailed: true }, local: ['attention', 'Local service not responding'], summary: 'Local service not responding' },
    { name: 'down while failing', changes: { down: true, healthFailed: true }, local: ['attention', 'Local service stopped'], summary: 'Local service stopped' },
  ])('local: $name', (c) => {
    const s = status(c.changes);
    expect(brief(seg(s, 'local'))).toEqual(c.local);
    expect(s.summary).toBe(c.summary);
  });

  it.each([
    { name: 'model server answering', changes: {}, model: ['ok', 'Model ready'], detail: 'Ollama 0.12.3 is answering.' },
    { name: 'answering without a version', changes: { health: { ollama: { reachable: true } } }, model: ['ok', 'Model ready'], detail: 'The local model server is answering.' },
    { name: 'health says unreachable', changes: { health: { ollama: { reachable: false } } }, model: ['attention', 'Model server not answering'] },
    { name: 'no health yet', changes: { health: null }, model: ['working', 'Checking the model'] },
    { name: 'no model server', changes: { health: { ollama: { reachable: false } }, bridgeOllama: null }, model: ['muted', 'No local model'] },
    { name: 'local service down', changes: { down: true }, model: ['muted', 'Model unavailable'] },
    { name: 'first run downloading', changes: { firstRun: { status: 'pulling abc', completed: 250, total: 1000, done: false } }, model: ['working', 'Downloading model 25%'], detail: 'You can keep working; nothing waits on it.' },
    { name: 'first run without a total', changes: { firstRun: { status: 'starting', completed: 0, total: 0, done: false } }, model: ['working', 'Getting the model ready'] },
    { name: 'first run paused', changes: { firstRun: { status: 'paused', completed: 1, total: 3, done: false } }, model: ['muted', 'Model download paused'], detail: 'Paused at 33%. Resume it from Local models.' },
    { name: 'first run failed', changes: { firstRun: { status: 'failed', failed: 'HTTP 500', done: false } }, model: ['attention', 'Model download failed'], detail: 'HTTP 500. Open Local models to retry; hosted work continues.' },
    { name: 'first run done', changes: { firstRun: { status: 'ready', done: true } }, model: ['ok', 'Model ready'] },
  ])('model: $name', (c) => {
    const s = seg(status(c.changes), 'model');
    expect(brief(s)).toEqual(c.model);
    if (c.detail) expect(s.detail).toBe(c.detail);
  });

  it.each([
    {
      name: 'two packs, the oldest 61 days old, 40 and 2 rules',
      pack: { id: 'a', version: '1', compiled_at: daysAgo(1), rules: 40, packs: [
        { id: 'a', version: '1', compiled_at: daysAgo(1), rules: 40 },
        { id: 'state-gaming', version: '2026.3.1', compiled_at: daysAgo(61), rules: 2 },
      ] },
      tone: 'attention',
      label: 'Pathways pack 61 days old',
      detail: 'a 1, state-gaming 2026.3.1: the oldest was compiled 61 days ago. 42 rules. Hosted checks use the live corpus; local scans use these packs until an update is approved.',
    },
    {
      name: 'one pack compiled yesterday without rules',
      pack: { id: 'corvantine-core', version: '1.0.0', compiled_at: daysAgo(1) },
      tone: 'ok',
      label: 'Pathways pack corvantine-core 1.0.0',
      detail: 'corvantine-core 1.0.0. Compiled 1 day ago. The local agent scans against it; hosted checks read the live corpus.',
    },
    {
      name: 'two fresh packs',
      pack: { id: 'a', packs: [{ id: 'a', version: '1', compiled_at: daysAgo(0), rules: 3 }, { id: 'b', version: '2', compiled_at: 'never', rules: '9' }] },
      tone: 'ok',
      label: 'Pathways 2 packs',
      detail: 'a 1, b 2. Compiled today. 3 rules. The local agent scans against them; hosted checks read the live corpus.',
    },
    {
      name: 'a date that does not parse',
      pack: { id: 'x', version: '1', compiled_at: 'soon', rules: 1 },
      tone: 'ok',
      label: 'Pathways pack x 1',
      detail: 'x 1. Compiled. 1 rules. The local agent scans against it; hosted checks read the live corpus.',
    },
  ])('pack: $name', (c) => {
    const s = seg(status({ health: { ...base.health, pack: c.pack } }), 'pack');
    expect([s.tone, s.label, s.detail, s.href]).toEqual([c.tone, c.label, c.detail, '/dashboard/pathways']);
  });

  it('offline with the local service stopped: the hosted-pages sentence, and local wins the summary', () => {
    const s = status({ online: false, down: true });
    expect(seg(s, 'sync').detail).toBe('No network. Hosted pages are unavailable until you are back online.');
    expect([s.level, s.summary]).toEqual(['attention', 'Local service stopped']);
    expect(seg(status({ online: false }), 'sync').detail).toMatch(/^No network. Local scans/);
    expect(seg(status({}), 'sync').detail).toBe('Connected to app.corvantine.example.');
  });

  it('an attention segment wins the summary over an earlier working one', () => {
    const s = status({ health: null, online: false });
    expect(brief(seg(s, 'model'))).toEqual(['working', 'Checking the model']);
    expect([s.level, s.summary]).toEqual(['attention', 'Offline']);
  });
});

describe('percent and size texts', () => {
  it.each([
    [999999999, '1000MB'], [1000000000, '1.0GB'], [2497293444, '2.5GB'], [274302030, '274MB'], [0, ''], [undefined, ''], [Number.NaN, ''],
  ])('%s bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
  it.each([[1, 3, 33], [5, 0, 0], [12, 10, 100], ['x', 10, 0]])('%s of %s is %s%%', (completed, total, percent) => {
    expect(percentOf(completed, total)).toBe(percent);
  });
});

describe('where the segments lead', () => {
  it('every link a segment offers, in every state, opens a page of the app', async () => {
    const { createMemoryHistory } = await import('vue-router');
    const { createAppRouter } = await import('@/router.js');
    const router = createAppRouter(createMemoryHistory());
    const states = [
      {}, { down: true }, { healthFailed: true }, { announced: false, waitingSince: NOW - 30000, health: null },
      { firstRun: { id: 'qwen3:4b', status: 'pulling', done: false, completed: 1, total: 2 } },
      { health: { ...base.health, ollama: { reachable: false } }, bridgeOllama: null },
      { health: { ...base.health, pack: { ...base.health.pack, compiled_at: daysAgo(90) } } },
    ];
    const links = new Set(states.flatMap((changes) => status(changes).segments.map((s) => s.href).filter(Boolean)));
    expect([...links].sort()).toEqual(['/dashboard/offline-work', '/dashboard/pathways']);
    for (const href of links) expect(router.resolve(href).name, href).not.toBe('not-found');
  }, 30000);
});
