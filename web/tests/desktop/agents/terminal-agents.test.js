import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { afterEach, describe, expect, it } from 'vitest';
import App from '@/App.vue';
import { activityStore, pushAgentEvent, seedAgentEvents } from '@desktop/agents/activity-store.js';
import { closePathways, openPathways } from '@desktop/agents/pathways-overlay.js';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import { useRequestFunction } from '@/net/request.js';
import { createAppRouter } from '@/router.js';
import { giveElementsAWindowSize } from '@tests/element-size.js';

async function openTerminal(desktop = null) {
  const router = createAppRouter(createMemoryHistory());
  router.push('/orchestrators/terminal');
  await router.isReady();
  const wrapper = mount(App, { global: { plugins: [router], provide: { [DESKTOP_KEY]: desktop } }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const frame = () => new Promise((resolve) => setTimeout(resolve, 40));
const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

const heldWrite = {
  held_id: 'held_1', run_id: 'run_1', revision: 1, kind: 'write', path: 'src/db.js',
  content: `const a = 1;\nquery("SELECT * FROM t WHERE id = " + id);\n${HOSTILE}\n`, before: 'const a = 1;\n', file_existed: true,
  findings: [{ rule_id: 'secret.private_key', refusal: 'hardcoded_private_key', severity: 'critical', summary: 'A key.', remediation: 'Remove it.', provenance: 'attorney_pending', evidence: [{ path: 'src/db.js', line: 2, excerpt: 'query(…)' }] }],
  allowed_actions: ['fix_now', 'delegate', 'escalate_attorney'], refused_actions: { dismiss_with_reason: 'A critical finding cannot be dismissed; fix it or escalate it.' }, recommended_action: 'fix_now',
};

giveElementsAWindowSize();

afterEach(() => {
  closePathways();
  localStorage.clear();
  delete window.__corvantineLocal;
  document.body.innerHTML = '';
});

describe('agents on the terminal page', () => {
  it('hides the panel without a stream, then lists runs with a waiting badge', async () => {
    const wrapper = await openTerminal();
    expect(wrapper.find('.agents-toggle').exists()).toBe(false);
    seedAgentEvents([
      { type: 'run_started', run_id: 'run_1', at: '1' },
      { type: 'run_held', run_id: 'run_1', held_id: 'held_1', kind: 'write', path: 'src/db.js', refusals: ['hardcoded_private_key'], at: '2' },
    ]);
    await flushPromises();
    const toggle = wrapper.find('.agents-toggle');
    expect(toggle.text()).toContain('1 waiting');
    await toggle.trigger('click');
    const panel = wrapper.find('#agents-panel');
    expect(panel.attributes('aria-label')).toBe('Agents on this computer');
    expect(panel.find('h2').text()).toBe('On this computer');
    expect(panel.text()).toContain('Waiting on you: db.js');
    expect(panel.text()).toContain('0 written, 1 held');
    await panel.trigger('keydown', { key: 'Escape' });
    expect(wrapper.find('#agents-panel').exists()).toBe(false);
    wrapper.unmount();
  });

  it('stops a running or held run from the panel, and says why when the console refuses', async () => {
    const stops = [];
    useRequestFunction(async (path, options) => {
      if (options?.method !== 'POST') return { ok: true };
      stops.push(path);
      if (path.includes('run_gone')) throw Object.assign(new Error('409'), { data: { refusal: 'agent_run_not_running' } });
      return { ok: true, run: { status: 'stopped' } };
    });
    const wrapper = await openTerminal();
    seedAgentEvents([
      { type: 'run_started', run_id: 'run_busy', at: '1' },
      { type: 'run_held', run_id: 'run_gone', held_id: 'held_2', path: 'src/a.js', at: '2' },
      { type: 'run_started', run_id: 'run_done', at: '1' },
      { type: 'run_finished', run_id: 'run_done', ok: true, at: '2' },
    ]);
    await flushPromises();
    await wrapper.find('.agents-toggle').trigger('click');
    const stopButtons = () => wrapper.findAll('#agents-panel button').filter((b) => b.text() === 'Stop');
    expect(stopButtons().map((b) => b.attributes('aria-label'))).toEqual(['Stop run_gone', 'Stop run_busy']);

    await stopButtons()[1].trigger('click');
    await flushPromises();
    expect(stops).toEqual(['/api/drovik/agent/runs/run_busy/stop']);
    expect(document.activeElement?.id).toBe('agents-panel');
    pushAgentEvent({ type: 'run_finished', run_id: 'run_busy', ok: false, refusal: 'agent_run_aborted', at: '3' });
    await frame();
    const busyRun = wrapper.findAll('.agents-run').find((r) => r.text().includes('run_busy'));
    expect(busyRun.find('.agents-run-now').text()).toBe('Stopped');
    expect(busyRun.findAll('button')).toHaveLength(0);

    await stopButtons()[0].trigger('click');
    await flushPromises();
    expect(wrapper.find('#agents-panel [role="alert"]').text()).toBe('This run had already ended.');
    wrapper.unmount();
  });

  it('shows the card in Pathways with file text as text, refuses a forced dismissal and sends a decision', async () => {
    const calls = [];
    useRequestFunction(async (path, options) => {
      calls.push([path, options?.body]);
      if (path.endsWith('/held')) return { ok: true, held: heldWrite };
      if (path.endsWith('/decision')) {
        if (options.body.action === 'dismiss_with_reason') throw Object.assign(new Error('409'), { data: { refusal: 'decision_action_refused' } });
        return { ok: true };
      }
      if (path === '/api/terminal/pack-signoffs') throw new Error('offline');
      return { ok: true, run: { repo: '/r' }, decisions: [] };
    });
    localStorage.setItem('sb-test-auth-token', JSON.stringify({ access_token: 'a', refresh_token: 'r', user: { id: 'u1', email: 'dana@example.com' } }));
    const wrapper = await openTerminal();
    seedAgentEvents([{ type: 'run_held', run_id: 'run_1', held_id: 'held_1', kind: 'write', path: 'src/db.js', refusals: ['hardcoded_private_key'], at: '2' }]);
    openPathways({ runId: 'run_1', heldId: 'held_1' });
    await flushPromises();
    const dialog = wrapper.find('[role="dialog"]');
    expect(dialog.text()).toContain('Held write: src/db.js');
    expect(dialog.findAll('.diff-flagged').map((n) => n.text())).toEqual([expect.stringContaining('query(')]);
    expect(dialog.find('.diff-view').text()).toContain(HOSTILE);
    expect(document.querySelector('.diff-view img, .diff-view script')).toBeNull();
    expect(window.__pwned).toBeUndefined();
    expect(dialog.text()).toContain('Dismiss with reason is not available: A critical finding cannot be dismissed; fix it or escalate it.');

    // Forcing the refused action past the page gets the console's refusal as a sentence.
    const dismiss = dialog.find('input[value="dismiss_with_reason"]');
    expect(dismiss.attributes()).toHaveProperty('disabled');
    dismiss.element.disabled = false;
    await dismiss.setValue(true);
    await dialog.find('textarea').setValue('test key');
    await dialog.find('form').trigger('submit');
    await flushPromises();
    expect(dialog.find('[role="alert"]').text()).toBe('That action is not available here');

    await dialog.find('input[value="escalate_attorney"]').setValue(true);
    await dialog.find('form').trigger('submit');
    await flushPromises();
    expect(calls.filter(([p]) => p.endsWith('/decision')).at(-1)[1]).toEqual({ action: 'escalate_attorney', actor: 'dana@example.com', held_id: 'held_1', revision: 1 });
    expect(wrapper.find('[role="dialog"]').text()).toContain('Decided: src/db.js. The run goes on.');
    localStorage.clear();
    wrapper.unmount();
  });

  // The shell's console is there; the remote service is not (so no session opens).
  function onThisComputer(folders) {
    window.__corvantineLocal = { port: 7878 };
    window.EventSource = class {
      close() {}
    };
    const posted = [];
    let runs = 0;
    // The layout's status bar asks for health and updates too; only what the page posts counts.
    useRequestFunction(async (path, options) => {
      if (path.startsWith('/api/terminal/')) throw Object.assign(new Error('offline'), { data: { error: 'offline' } });
      if (options?.method === 'POST') {
        posted.push([path, options.body]);
        runs += 1;
        return { ok: true, run_id: `local_${runs}` };
      }
      return { ok: true };
    });
    const picks = [...folders];
    return { posted, desktop: { folders: { pickLocalFolderPath: async () => picks.shift() ?? null } } };
  }
  const send = async (wrapper, text) => {
    await wrapper.find('textarea').setValue(text);
    await wrapper.find('form.composer').trigger('submit');
    await flushPromises();
  };
  const messages = (wrapper) => wrapper.findAll('.message-text').map((n) => n.text());
  const toolbar = (wrapper) => wrapper.find('.toolbar-session').text();
  const openSessions = async (wrapper) => {
    if (!wrapper.find('.sessions').exists()) await wrapper.findAll('.toolbar button').find((b) => b.text() === 'Sessions').trigger('click');
    await flushPromises();
    return wrapper.find('.sessions');
  };

  it('runs in the folder each conversation remembers, shows it, and lets the user change it', async () => {
    const { posted, desktop } = onThisComputer(['/srv/dana/app', '/srv/dana/shop']);
    const wrapper = await openTerminal(desktop);
    expect(wrapper.find('.folder-bar').text()).toContain('Runs on this computer, in a folder you choose.');

    await send(wrapper, 'Add a query helper');
    expect(posted).toEqual([['/api/drovik/agent/runs', { repo: '/srv/dana/app', message: 'Add a query helper' }]]);
    expect(JSON.parse(localStorage.getItem('corvantine:repo-folders:v1'))).toEqual({ app: '/srv/dana/app' });
    expect(toolbar(wrapper)).toBe('app · on this computer');
    expect(wrapper.find('.folder-bar').text()).toMatch(/Runs on this computer in \/srv\/dana\/app\s*working\s*Change folder/);
    expect(wrapper.find('.message-notice .local-run').text()).toMatch(/In \/srv\/dana\/app\s*working\s*Stop/);

    await wrapper.find('.folder-bar-change').trigger('click');
    await flushPromises();
    expect(JSON.parse(localStorage.getItem('corvantine:repo-folders:v1'))).toEqual({ app: '/srv/dana/shop' });
    expect(messages(wrapper)).toContain("This conversation's runs now use /srv/dana/shop.");
    await send(wrapper, 'Add a second helper');
    expect(posted[1]).toEqual(['/api/drovik/agent/runs', { repo: '/srv/dana/shop', message: 'Add a second helper' }]);

    // Another folder is another conversation, with its own folder.
    const sessions = await openSessions(wrapper);
    expect(sessions.findAll('.session .session-repo').map((n) => n.text())).toEqual(['app']);
    desktop.folders.pickLocalFolderPath = async () => '/srv/dana/other';
    await sessions.find('.link-folder').trigger('click');
    await flushPromises();
    expect(toolbar(wrapper)).toBe('other · on this computer');
    await send(wrapper, 'Tidy up');
    expect(posted[2]).toEqual(['/api/drovik/agent/runs', { repo: '/srv/dana/other', message: 'Tidy up' }]);
    expect(JSON.parse(localStorage.getItem('corvantine:repo-folders:v1'))).toEqual({ app: '/srv/dana/shop', other: '/srv/dana/other' });
    wrapper.unmount();

    // Opening the page again opens the folder used last.
    const again = await openTerminal(onThisComputer([]).desktop);
    expect(toolbar(again)).toBe('other · on this computer');
    again.unmount();
    localStorage.clear();
  });

  it("keeps a run's lines and state in its own conversation after a switch", async () => {
    const { desktop } = onThisComputer(['/srv/dana/app', '/srv/dana/other']);
    const wrapper = await openTerminal(desktop);
    await send(wrapper, 'Add a query helper');
    const sessions = await openSessions(wrapper);
    await sessions.find('.link-folder').trigger('click');
    await flushPromises();
    expect(toolbar(wrapper)).toBe('other · on this computer');

    pushAgentEvent({ type: 'write_applied', run_id: 'local_1', path: 'src/a.js', at: '1' });
    pushAgentEvent({ type: 'run_held', run_id: 'local_1', held_id: 'held_1', path: 'src/b.js', at: '2' });
    await frame();
    await flushPromises();
    expect(messages(wrapper)).toEqual([]);
    expect(wrapper.find('.folder-bar .status-chip').exists()).toBe(false);
    expect(wrapper.find('.sessions').text()).toContain('latest run: waiting on you');

    await wrapper.findAll('.sessions .session').find((b) => b.text().includes('app')).trigger('click');
    await flushPromises();
    expect(messages(wrapper)).toEqual([
      'Add a query helper',
      'Running on this computer. Every change is checked on this computer before it is written, and anything that needs you is held.',
      'Wrote src/a.js on this computer',
      'Held on this computer until you decide. Open Pathways to see why.',
    ]);
    expect(wrapper.find('.message-notice .local-run .status-chip').text()).toBe('waiting on you');
    expect(wrapper.find('.folder-bar .status-chip').text()).toBe('waiting on you');
    await wrapper.find('.message-action').trigger('click');
    await flushPromises();
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true);

    pushAgentEvent({ type: 'run_finished', run_id: 'local_1', ok: true, at: '3' });
    await frame();
    expect(wrapper.find('.message-notice .local-run .status-chip').text()).toBe('finished');
    expect(wrapper.find('.message-notice .local-run button').exists()).toBe(false);
    wrapper.unmount();
    expect(activityStore().subscriberCount()).toBe(0);
    localStorage.clear();
  });
});
