import { describe, expect, it, vi } from 'vitest';
import { createAgentSettings, refusalText, roleModelOptions, settingsAfter, setupStatus } from '@desktop/agents/agent-settings.js';

const GB = 2 ** 30;

describe('setup status', () => {
  it.each([
    [{ state: 'pulling', model: 'qwen3:4b', completedBytes: 1.5 * GB, totalBytes: 4 * GB }, 'Downloading qwen3:4b: 38% (1.5 GB of 4.0 GB)', 'busy', 38],
    [{ state: 'pulling', model: 'qwen3:4b', completedBytes: 3 * GB, totalBytes: 12 * GB }, 'Downloading qwen3:4b: 25% (3.0 GB of 12 GB)', 'busy', 25],
    [{ state: 'pulling', model: 'm', completedBytes: 9 * GB, totalBytes: 4 * GB }, 'Downloading m: 100% (4.0 GB of 4.0 GB)', 'busy', 100],
    [{ state: 'pulling', model: null, completedBytes: 5, totalBytes: 0 }, 'Downloading a model…', 'busy', null],
    [{ state: 'installing_ollama' }, 'Starting Ollama on this computer…', 'busy', null],
    [{ state: 'ready' }, 'Ready. Your agents run on this computer.', 'ok', null],
    [{ state: 'error', error: 'tag_not_found: gone' }, 'Setup stopped: tag_not_found: gone', 'problem', null],
    [{ state: 'error' }, 'Setup stopped.', 'problem', null],
    [{ state: 'idle' }, 'Not set up yet.', 'quiet', null],
    [null, 'Not set up yet.', 'quiet', null],
  ])('%j', (setup, line, tone, percent) => {
    const status = setupStatus(setup);
    expect([status.line, status.tone, status.percent]).toEqual([line, tone, percent]);
    expect(status.canStart).toBe(!['pulling', 'installing_ollama', 'ready'].includes(setup?.state));
  });

  it.each([
    ['https://ollama.com/download/linux', 'https://ollama.com/download/linux'],
    ['https://get.ollama.com/x', 'https://get.ollama.com/x'],
    ['https://evil.example/ollama.com', 'https://ollama.com/download'],
    ['https://ollama.com.evil.example/', 'https://ollama.com/download'],
    ['http://ollama.com/download', 'https://ollama.com/download'],
    ['javascript:alert(1)', 'https://ollama.com/download'],
    [undefined, 'https://ollama.com/download'],
  ])('needs ollama, download url %j links to %j', (downloadUrl, link) => {
    const status = setupStatus({ state: 'error', needs: 'ollama', downloadUrl });
    expect(status.line).toBe('Ollama is not installed, or is not running. Install it, open it once, then set up again.');
    expect(status.link).toBe(link);
  });
});

describe('saving', () => {
  const current = {
    theme: 'dark',
    agents: {
      mode: 'auto', local: { coder: 'c:7b', reasoner: null, fast: 'f:1b' }, cloud: { enabled: false, model: 'k:cloud' },
      night: { enabled: true, start: '23:00', end: '05:00', requirePower: false }, routing: { mode: 'best' }, jobs: { a: null },
      autopilot: { updateModels: true }, setup: { state: 'ready' }, extra: 1,
    },
  };
  it('saving only the mode keeps the local models and the cloud choice and sends nothing else', () => {
    expect(settingsAfter(current, { mode: 'local' })).toEqual({
      theme: 'dark',
      agents: { mode: 'local', local: { coder: 'c:7b', reasoner: null, fast: 'f:1b' }, cloud: { enabled: false, model: 'k:cloud' } },
    });
  });
  it.each([
    [{}, { mode: 'auto', local: { coder: null, reasoner: null, fast: null }, cloud: { enabled: true, model: null } }, null],
    [{ night: { end: '07:00' } }, { night: { enabled: true, start: '22:00', end: '07:00', requirePower: true } }, null],
    [{ night: { end: '07:00' } }, { night: { enabled: true, start: '23:00', end: '07:00', requirePower: false } }, current],
    [{ autopilot: { updateModels: false, other: 1 } }, { autopilot: { updateModels: false } }, current],
    [{ routing: { mode: 'fixed' }, jobs: { b: 'x' } }, { routing: { mode: 'fixed' }, jobs: { b: 'x' } }, current],
    [{ local: { reasoner: 'r:14b' } }, { local: { coder: 'c:7b', reasoner: 'r:14b', fast: 'f:1b' } }, current],
    [{ cloud: { enabled: true } }, { cloud: { enabled: true, model: 'k:cloud' } }, current],
    [{ custom: 5 }, { custom: 5 }, current],
  ])('change %j', (change, want, base) => {
    expect(settingsAfter(base, change).agents).toMatchObject(want);
  });
  it.each([
    ['agent_night_window_invalid', 'Use times such as 22:00 and 06:00.'],
    ['agent_setup_read_only', 'Setup progress cannot be edited. Use Set up agents.'],
    ['something_else', 'The change could not be saved. Try again in a moment.'],
    [null, 'The change could not be saved. Try again in a moment.'],
  ])('refusal %s', (code, text) => expect(refusalText(code)).toBe(text));

  it('reads the refusal from data, or from data.data', async () => {
    for (const data of [{ refusal: 'agent_night_window_invalid' }, { data: { refusal: 'agent_night_window_invalid' } }]) {
      const request = async (path, options = {}) => {
        if (options.method !== 'PUT') return { settings: { agents: { mode: 'auto' } } };
        throw Object.assign(new Error('x'), { data });
      };
      const store = createAgentSettings({ request, available: true });
      await store.load();
      expect(await store.save({ night: { start: '7' } })).toBe(false);
      expect(store.state.error).toBe('Use times such as 22:00 and 06:00.');
      expect(store.state.saving).toBe(false);
    }
  });
});

function fakeConsole(setupStates) {
  const calls = [];
  const states = [...setupStates];
  const request = vi.fn(async (path, options = {}) => {
    calls.push(`${options.method ?? 'GET'} ${path}`);
    if (path === '/api/app/settings') return { settings: { agents: { mode: 'auto', setup: states[0] } } };
    if (options.method === 'POST') return { setup: { state: 'installing_ollama' } };
    return { setup: states.length > 1 ? states.shift() && states[0] : states[0] };
  });
  return { request, calls };
}

describe('loading, starting and polling', () => {
  it('starts automatically once per page load, and only from idle', async () => {
    const { request, calls } = fakeConsole([{ state: 'idle' }, { state: 'ready' }]);
    const waits = [];
    const store = createAgentSettings({ request, available: true, wait: async (ms) => waits.push(ms) });
    const detach = store.attach();
    await store.load({ autoStart: true });
    await store.load({ autoStart: true });
    await vi.waitFor(() => expect(store.state.setup.state).toBe('ready'));
    expect(calls.filter((c) => c.startsWith('POST'))).toHaveLength(1);
    expect(waits.every((ms) => ms === 2000)).toBe(true);
    detach();
  });

  it('a view opened while pulling polls every 2 seconds, one poll after the other, until ready', async () => {
    const { request, calls } = fakeConsole([{ state: 'pulling' }, { state: 'pulling' }, { state: 'pulling' }, { state: 'ready' }]);
    let inFlight = 0;
    let most = 0;
    const wrapped = async (...args) => {
      inFlight++;
      most = Math.max(most, inFlight);
      try {
        return await request(...args);
      } finally {
        inFlight--;
      }
    };
    const waits = [];
    const store = createAgentSettings({ request: wrapped, available: true, wait: async (ms) => waits.push(ms) });
    store.attach();
    store.attach();
    await store.load({ autoStart: true });
    await vi.waitFor(() => expect(store.state.setup.state).toBe('ready'));
    expect(calls.filter((c) => c === 'GET /api/drovik/agent/setup')).toHaveLength(3);
    expect(waits).toEqual([2000, 2000, 2000]);
    expect(most).toBe(1);
    expect(calls.some((c) => c.startsWith('POST'))).toBe(false);
    // Ready: the roles the job filled are read once more.
    await vi.waitFor(() => expect(calls.filter((c) => c === 'GET /api/app/settings')).toHaveLength(2));
  });

  it('stops polling when the last view goes', async () => {
    const { request, calls } = fakeConsole([{ state: 'pulling' }]);
    let release;
    const store = createAgentSettings({ request, available: true, wait: () => new Promise((r) => (release = r)) });
    const detach = store.attach();
    await store.load();
    detach();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c === 'GET /api/drovik/agent/setup')).toHaveLength(0);
  });

  it('errors: load and start texts; outside the desktop build nothing is asked', async () => {
    const failing = async () => { throw new Error('down'); };
    const store = createAgentSettings({ request: failing, available: true, wait: async () => {} });
    await store.load();
    expect(store.state.error).toBe("This computer's agent settings could not be read. Is the Corvantine app running?");
    expect(store.state.loaded).toBe(true);
    await store.start();
    expect(store.state.error).toBe('Setup could not be started. Is the Corvantine app running?');
    const request = vi.fn();
    const web = createAgentSettings({ request, available: false });
    await web.load({ autoStart: true });
    await web.start();
    expect(await web.save({ mode: 'local' })).toBe(false);
    expect(request).not.toHaveBeenCalled();
  });
});

describe('nothing is saved from settings never read', () => {
  it('a failed first read disables saving until a read succeeds; then the change keeps what was read', async () => {
    const stored = { theme: 'dark', agents: { mode: 'local', local: { coder: 'c:7b', reasoner: null, fast: null }, cloud: { enabled: false, model: null } } };
    let reachable = false;
    const puts = [];
    const request = vi.fn(async (path, options = {}) => {
      if (!reachable) throw new Error('console down');
      if (options.method === 'PUT') {
        puts.push(options.body);
        return { settings: options.body };
      }
      return { settings: stored };
    });
    const store = createAgentSettings({ request, available: true, wait: async () => {} });
    await store.load();
    expect(store.editable.value).toBe(false);
    reachable = true;
    for (const change of [{ mode: 'auto' }, { cloud: { enabled: true } }, { local: { fast: 'f:1b' } }, { night: { enabled: false } }]) {
      expect(await store.save(change)).toBe(false);
    }
    expect(puts).toEqual([]);

    await store.load();
    expect(store.editable.value).toBe(true);
    expect(await store.save({ local: { fast: 'f:1b' } })).toBe(true);
    expect(puts).toEqual([{ theme: 'dark', agents: { mode: 'local', local: { coder: 'c:7b', reasoner: null, fast: 'f:1b' }, cloud: { enabled: false, model: null } } }]);
  });
});

describe('the models a role may be given', () => {
  const installed = ['qwen2.5-coder:7b', 'nomic-embed-text:latest', 'kimi-k2.7-code:cloud', 'qwen3:4b'];
  const setup = { value: '', label: 'Chosen for your computer during setup' };
  it.each([
    ['nothing chosen', null, installed, [setup, ['qwen2.5-coder:7b', 'this computer'], ['qwen3:4b', 'this computer']]],
    ['the current choice first, listed once', 'qwen3:4b', installed, [setup, ['qwen3:4b', 'this computer'], ['qwen2.5-coder:7b', 'this computer']]],
    ['a choice installed under its :latest tag keeps its own spelling', 'qwen3', ['qwen3:latest', 'llama3.2:1b'], [setup, ['qwen3', 'this computer'], ['llama3.2:1b', 'this computer']]],
    ['a choice no longer installed, said so', 'deepseek-r1:8b', ['qwen3:4b'], [setup, ['deepseek-r1:8b', 'not on this computer'], ['qwen3:4b', 'this computer']]],
    ['a cloud model chosen elsewhere stays shown as the cloud', 'kimi-k2.7-code:cloud', installed, [setup, ['kimi-k2.7-code:cloud', "Ollama's cloud"], ['qwen2.5-coder:7b', 'this computer'], ['qwen3:4b', 'this computer']]],
    ['no model server answered', 'qwen3:4b', [], [setup, ['qwen3:4b', 'not on this computer']]],
  ])('%s', (_name, current, names, want) => {
    const expected = want.map((w) => (Array.isArray(w) ? { value: w[0], label: `${w[0]} — ${w[1]}` } : w));
    expect(roleModelOptions(current, names)).toEqual(expected);
  });
});
