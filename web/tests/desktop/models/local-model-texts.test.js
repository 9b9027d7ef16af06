import { describe, expect, it } from 'vitest';
import {
  activeDownload, addResultText, bannerAnnouncement, bannerText, modelOptions, queueButton, queueLine, recommendedRows, roleNote,
  rowChip, rowState,
} from '@desktop/models/local-model-texts.js';
import { LOCAL_MODEL_SET, RECOMMENDED_MODELS } from '@desktop/models/local-model-set.js';
import { platformText } from '@/platform-words.js';

const first = (changes) => ({ id: 'qwen3:4b', status: 'pulling x', attempt: 1, done: false, completed: 0, total: 0, lastFailure: null, ...changes });

describe('first-run banner', () => {
  it.each([
    [first({ status: 'failed', failed: 'HTTP 500' }), 'Qwen3 4B could not download: HTTP 500'],
    [first({ status: 'paused' }), 'Qwen3 4B download paused'],
    [first({ status: 'paused', completed: 1, total: 4 }), 'Qwen3 4B download paused at 25%'],
    [first({ status: 'retrying', attempt: 2, lastFailure: 'unexpected EOF' }), 'Qwen3 4B download interrupted (unexpected EOF); retrying automatically (attempt 3)'],
    [first({ status: 'retrying', attempt: 1 }), 'Qwen3 4B download interrupted; retrying automatically (attempt 2)'],
    [first({ completed: 1250000000, total: 2497293444 }), 'Downloading Qwen3 4B: 1.3GB of 2.5GB'],
    [first({ status: 'starting' }), 'Getting Qwen3 4B ready on this Mac'],
  ])('%j reads %j', (state, text) => {
    expect(bannerText(state)).toBe(text);
  });
  it.each([
    [first({ completed: 1250000000, total: 2497293444 }), 'Downloading Qwen3 4B: 50%'],
    [first({ completed: 1200000000, total: 2497293444 }), 'Downloading Qwen3 4B: 40%'],
    [first({ completed: 5, total: 2497293444 }), 'Downloading Qwen3 4B: 0%'],
    [first({ status: 'paused', completed: 1, total: 4 }), 'Qwen3 4B download paused at 25%'],
    [first({ status: 'starting' }), 'Getting Qwen3 4B ready on this computer'],
  ])('a screen reader hears %j as %j', (state, text) => {
    expect(platformText(bannerAnnouncement(state))).toBe(text);
  });
  it('speaks of this computer on this platform', () => {
    expect(platformText(bannerText(first({ status: 'starting' })))).toBe('Getting Qwen3 4B ready on this computer');
  });
});

describe('Local models rows and queue', () => {
  const pulls = new Map([['deepseek-r1:8b', { id: 'deepseek-r1:8b', status: 'paused', done: false }], ['nomic-embed-text', { id: 'nomic-embed-text', status: 'pulling a', done: false, completed: 5, total: 10 }]]);

  it('row state: own pull, else the first-run state for its model', () => {
    expect(rowState('deepseek-r1:8b', pulls, first()).status).toBe('paused');
    expect(rowState('qwen3:4b', pulls, first()).id).toBe('qwen3:4b');
    expect(rowState('qwen3:4b', pulls, first({ done: true }))).toBeNull();
    expect(rowState('qwen2.5-coder:7b', pulls, first())).toBeNull();
  });

  it('active download: the first running pull, the first-run download last', () => {
    expect(activeDownload(pulls, first()).id).toBe('nomic-embed-text');
    expect(activeDownload(new Map(), first()).id).toBe('qwen3:4b');
    expect(activeDownload(new Map(), first({ status: 'failed' }))).toBeNull();
  });

  it('every download that runs has its own Pause; a paused, failed or queued row its own action', () => {
    const running = (id) => ({ id, status: 'pulling a', done: false, completed: 1, total: 4 });
    const rows = recommendedRows({
      pulls: new Map([['qwen2.5-coder:7b', running('qwen2.5-coder:7b')], ['deepseek-r1:8b', running('deepseek-r1:8b')], ['nomic-embed-text', { id: 'nomic-embed-text', status: 'failed', failed: 'HTTP 500', done: false }]]),
      firstRun: first({ status: 'paused' }),
      isInstalled: () => false,
    });
    expect(rows.map((r) => [r.record.id, r.action, r.chip.text])).toEqual([
      ['qwen3:4b', 'Resume', 'Paused'],
      ['qwen2.5-coder:7b', 'Pause', '25%'],
      ['deepseek-r1:8b', 'Pause', '25%'],
      ['nomic-embed-text', 'Retry', 'Failed'],
    ]);
    const installed = recommendedRows({ pulls: new Map(), firstRun: first(), isInstalled: (id) => id === 'qwen3:4b' });
    expect(installed.map((r) => r.action)).toEqual([null, 'Get it now', 'Get it now', 'Get it now']);
  });

  it.each([
    [undefined, ''],
    [{ status: 'starting', done: false }, 'Downloading llama3.2…'],
    [{ status: 'pulling a', done: false, completed: 5, total: 10 }, 'Downloading llama3.2…'],
    [{ status: 'paused', done: false }, 'llama3.2: download paused.'],
    [{ status: 'failed', done: false, failed: 'pull model manifest: file does not exist' }, 'llama3.2: pull model manifest: file does not exist'],
    [{ status: 'ready', done: true }, 'llama3.2 is ready.'],
  ])('the line after adding a model in %j', (state, text) => expect(addResultText('llama3.2', state)).toBe(text));

  it.each([
    [{ installed: true, state: first({ status: 'failed' }) }, 'Ready'],
    [{ installed: false, state: null }, 'Queued'],
    [{ installed: false, state: first({ completed: 1, total: 3 }) }, '33%'],
    [{ installed: false, state: first({ status: 'retrying' }) }, 'Retrying'],
    [{ installed: false, state: first({ status: 'paused' }) }, 'Paused'],
    [{ installed: false, state: first({ status: 'failed' }) }, 'Failed'],
  ])('chip %#', (row, text) => {
    expect(rowChip(row).text).toBe(text);
  });

  const all = RECOMMENDED_MODELS;
  it.each([
    [{ missing: [], active: false }, 'Every recommended model is on this Mac. Nothing is downloading.'],
    [{ missing: all.slice(1), active: true, embeddedInstalled: true }, 'Downloading in the background — 10.2GB to go. You can work with qwen3:4b while it runs.'],
    [{ missing: all, active: true }, 'Downloading in the background — 12.7GB to go. Nothing else in the app waits on it.'],
    [{ missing: all, paused: true }, 'Background downloads paused — 12.7GB still to fetch.'],
    [{ missing: all, embeddedRuntime: true }, '12.7GB still to fetch.'],
    [{ missing: all, embeddedRuntime: false }, '12.7GB not on this Mac yet. Nothing downloads into your own Ollama unless you say so.'],
  ])('queue line %#', (input, line) => {
    expect(queueLine(input)).toBe(line);
  });

  it.each([
    [{ missing: all, paused: true, active: true }, 'Resume'],
    [{ missing: all, active: true }, 'Pause'],
    [{ missing: all.slice(3) }, 'Get the rest (274MB)'],
  ])('queue button %#', (input, text) => {
    expect(queueButton(input).text).toBe(text);
  });

  it('model options: installed local, installed cloud, cloud-only, then would-download; each once', () => {
    const options = modelOptions({ localModels: [{ name: 'qwen3:4b' }, { name: 'llama3.2:latest' }], cloudModels: [{ name: 'glm-5:cloud' }] });
    expect(options.map((o) => o.label)).toEqual([
      'qwen3:4b — this Mac', 'llama3.2:latest — this Mac', "glm-5:cloud — Ollama's cloud", "kimi-k2.7-code:cloud — Ollama's cloud",
      'qwen2.5-coder:7b — would download', 'deepseek-r1:8b — would download', 'nomic-embed-text — would download',
    ]);
  });

  it.each([
    [{ source: 'missing', model: 'm:1b' }, 'm:1b is no longer on this Mac — pick another, or fetch it below.'],
    [{ source: 'pull', model: 'qwen3:4b' }, 'Nothing on this Mac fills this yet — qwen3:4b would be downloaded.'],
    [{ source: 'collapsed', model: 'qwen2.5-coder:32b' }, 'This Mac has only one model that can do both, so qwen2.5-coder:32b is reviewing its own work. Add a second model to separate them.'],
    [{ source: 'chosen', model: 'x', where: "Ollama's cloud" }, "Your choice · runs on Ollama's cloud."],
    [{ source: 'installed', model: 'x', where: 'this Mac' }, 'Already on this Mac · runs on this Mac.'],
    [{ source: 'cloud', model: 'x' }, LOCAL_MODEL_SET.roles.at(-1).why],
  ])('role note %#', (assignment, note) => {
    expect(roleNote(assignment, LOCAL_MODEL_SET.roles.at(-1))).toBe(note);
  });
});
