// The "Models and agents" page against a console whose answers each test scripts: what opening
// it does, what it lets the user change before and after the settings are read, the role editor,
// and the panels' polling once the page is left.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const SETTINGS = {
  theme: 'dark',
  agents: {
    mode: 'local',
    local: { coder: 'qwen2.5-coder:7b', reasoner: null, fast: 'gone:1b' },
    cloud: { enabled: false, model: null },
    setup: { state: 'idle' },
  },
};

// The console: `settings` answers GET /api/app/settings (an Error is thrown), `refusal` refuses
// every PUT with that code. Every call is recorded as "METHOD path".
function fakeConsole() {
  const console = { calls: [], settings: SETTINGS, refusal: null, puts: [], hold: null, installed: ['qwen2.5-coder:7b', 'qwen3:4b', 'nomic-embed-text:latest'] };
  console.request = vi.fn(async (path, options = {}) => {
    const method = options.method ?? 'GET';
    console.calls.push(`${method} ${path}`);
    if (console.hold) await console.hold;
    if (path === '/api/app/settings' && method === 'GET') {
      if (console.settings instanceof Error) throw console.settings;
      return { settings: console.settings };
    }
    if (path === '/api/app/settings' && method === 'PUT') {
      if (console.refusal) throw Object.assign(new Error('refused'), { data: { refusal: console.refusal } });
      console.puts.push(options.body);
      return { settings: options.body };
    }
    if (path === '/api/drovik/agent/setup') return { setup: { state: method === 'POST' ? 'installing_ollama' : 'idle' } };
    if (path === '/api/drovik/night/jobs') return { night: { window: { enabled: true }, phase: 'off', jobs: { queued: 0 } }, jobs: [] };
    if (path === '/api/drovik/models/currency') return { undoable: [] };
    if (path === '/api/drovik/models/installed') {
      if (console.installed instanceof Error) throw console.installed;
      return { ok: true, models: console.installed.map((name) => ({ name, size: 1000 })) };
    }
    if (path === '/api/drovik/models/status') return { enabled: true, ollama_up: true, pending: { pulls: [], skipped: [] }, last: null, reclaimable: [] };
    throw new Error(`unexpected ${method} ${path}`);
  });
  return console;
}

let consoleFake;

async function openPage() {
  const { useRequestFunction } = await import('@/net/request.js');
  useRequestFunction(consoleFake.request);
  const { default: Page } = await import('@/pages/workspace/AgentsSettingsPage.vue');
  const wrapper = mount(Page, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

// Disabled itself, or inside a disabled group (which the test document does not reflect in :disabled).
const disabled = ({ element }) => element.disabled || element.parentElement?.closest('fieldset')?.disabled === true;
const controls = (wrapper) => [
  ...wrapper.findAll('input[name="agent-mode"]'),
  wrapper.find('.cloud input'),
  ...wrapper.findAll('select'),
  wrapper.find('.keeping input[role="switch"]'),
  wrapper.find('fieldset.window'),
];

beforeEach(() => {
  vi.resetModules();
  consoleFake = fakeConsole();
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('opening the page', () => {
  it('reads the settings and starts no setup; the button does', async () => {
    const wrapper = await openPage();
    expect(consoleFake.calls).toContain('GET /api/app/settings');
    expect(consoleFake.calls.filter((c) => c.startsWith('POST'))).toEqual([]);
    const start = wrapper.findAll('button').find((b) => b.text() === 'Set up agents');
    await start.trigger('click');
    await flushPromises();
    expect(consoleFake.calls.filter((c) => c.startsWith('POST'))).toEqual(['POST /api/drovik/agent/setup']);
    wrapper.unmount();
  });

  it('after a failed first read every control stays disabled, and nothing is sent, until the settings are read', async () => {
    consoleFake.settings = new Error('console down');
    const wrapper = await openPage();
    expect(wrapper.find('[role="alert"]').text()).toContain("This computer's agent settings could not be read.");
    expect(controls(wrapper).map(disabled)).toEqual(controls(wrapper).map(() => true));
    await wrapper.find('input[name="agent-mode"][value="auto"]').trigger('change');
    await wrapper.find('.cloud input').setValue(true);
    await flushPromises();
    expect(consoleFake.calls.filter((c) => c.startsWith('PUT'))).toEqual([]);

    consoleFake.settings = SETTINGS;
    await wrapper.findAll('button').find((b) => b.text() === 'Read again').trigger('click');
    await flushPromises();
    expect(controls(wrapper).map(disabled)).toEqual(controls(wrapper).map(() => false));
    expect(wrapper.find('input[name="agent-mode"][value="local"]').element.checked).toBe(true);
    wrapper.unmount();
  });
});

describe('the role editor', () => {
  const options = (select) => select.findAll('option').map((o) => [o.element.value, o.text()]);

  it('lists the setup’s pick, the current choice and the local chat models, and saves a choice', async () => {
    const wrapper = await openPage();
    const [coder, reasoner, fast] = wrapper.findAll('select');
    expect(wrapper.findAll('select').map((s) => s.attributes('aria-label'))).toEqual(['Model for Coder', 'Model for Reasoner', 'Model for Fast']);
    expect(options(coder)).toEqual([
      ['', 'Chosen for your computer during setup'],
      ['qwen2.5-coder:7b', 'qwen2.5-coder:7b — this computer'],
      ['qwen3:4b', 'qwen3:4b — this computer'],
    ]);
    expect([coder.element.value, reasoner.element.value, fast.element.value]).toEqual(['qwen2.5-coder:7b', '', 'gone:1b']);
    expect(options(fast)[1]).toEqual(['gone:1b', 'gone:1b — not on this computer']);

    await reasoner.setValue('qwen3:4b');
    await flushPromises();
    expect(consoleFake.puts.at(-1)).toEqual({
      theme: 'dark',
      agents: { mode: 'local', local: { coder: 'qwen2.5-coder:7b', reasoner: 'qwen3:4b', fast: 'gone:1b' }, cloud: { enabled: false, model: null } },
    });
    await wrapper.findAll('select')[2].setValue('');
    await flushPromises();
    expect(consoleFake.puts.at(-1).agents.local).toEqual({ coder: 'qwen2.5-coder:7b', reasoner: 'qwen3:4b', fast: null });
    wrapper.unmount();
  });

  it('lists what the console says the model server holds, and says when it does not answer', async () => {
    consoleFake.installed = new Error('ollama_unreachable');
    const wrapper = await openPage();
    expect(options(wrapper.find('#agent-role-coder'))).toEqual([
      ['', 'Chosen for your computer during setup'],
      ['qwen2.5-coder:7b', 'qwen2.5-coder:7b — not on this computer'],
    ]);
    expect(wrapper.find('.note').text()).toBe('No model server answered, so only the current choices are listed. Set up agents, then choose again.');
    wrapper.unmount();
  });

  it('says why a choice was refused', async () => {
    consoleFake.refusal = 'agent_model_invalid';
    const wrapper = await openPage();
    await wrapper.findAll('select')[0].setValue('qwen3:4b');
    await flushPromises();
    expect(wrapper.find('[role="alert"]').text()).toBe('That model name is not usable.');
    wrapper.unmount();
  });
});

describe('the keeping and overnight panels', () => {
  it('read nothing more once the page is left, even with a reading under way', async () => {
    vi.useFakeTimers();
    const wrapper = await openPage();
    await vi.advanceTimersByTimeAsync(5000);
    const polls = () => consoleFake.calls.filter((c) => /models\/status|night\/jobs/.test(c)).length;
    expect(polls()).toBe(4);
    let release;
    consoleFake.hold = new Promise((r) => (release = r));
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls()).toBe(6);
    wrapper.unmount();
    consoleFake.hold = null;
    release();
    await vi.advanceTimersByTimeAsync(60000);
    expect(polls()).toBe(6);
  });
});
