import { describe, expect, it, vi } from 'vitest';
import { createRunFollower, finishRefusalNotice, readRepoFolders, rememberRepoFolder, startLocalRun, startRefusalNotice } from '@desktop/agents/local-run.js';
import { createHoldNotifier, holdNotification, notificationService } from '@desktop/agents/hold-notifications.js';

describe('local runs from the conversation', () => {
  it.each([
    ['agent_target_not_a_directory', 'Nothing ran: that folder is not on this computer any more.', 'Choose the folder'],
    ['agent_missing_repo', 'Nothing ran: that folder is not on this computer any more.', 'Choose the folder'],
    ['agent_repo_refused', 'Nothing ran: agents work only in a project’s own folder, not in your home, a system folder or the app’s own data.', 'Choose the folder'],
    ['agent_run_in_progress', 'Nothing ran: this computer is already working in that folder. Wait for it to finish, or stop it from Agents.', null],
    ['sidecar_unreachable', 'Nothing ran: the app’s local service did not answer. Quit and reopen Corvantine, then try again.', null],
    ['', 'Nothing ran: this computer could not start the work. Try again in a moment.', null],
  ])('start refusal %s', (code, text, action) => {
    expect(startRefusalNotice(code)).toEqual({ text, action });
  });

  it.each([
    ['agent_run_aborted', 'Stopped on this computer. Anything already written stays written.', null],
    ['agent_step_limit_reached', 'This computer stopped before it finished: the request took more steps than one turn allows. Ask for a smaller piece.', null],
    ['agent_ollama_unreachable', 'This computer’s models did not answer: Ollama is not running.', 'Set up agents on this computer'],
    ['agent_no_local_model', 'This computer has no model that can do this yet.', 'Set up agents on this computer'],
    ['planner_model_call_failed', 'The model on this computer stopped answering before the work was done. Try again.', null],
    ['agent_plan_blocked', 'This computer did not finish the work. Try again, or ask for a smaller piece.', null],
  ])('finish refusal %s', (code, text, action) => {
    expect(finishRefusalNotice(code)).toEqual({ text, action });
  });

  it('starts a run and reads refusals and answers without a run id', async () => {
    const calls = [];
    const ok = await startLocalRun(async (path, options) => (calls.push([path, options]), { run_id: 'run_1' }), '/repo', 'Do it');
    expect([ok, calls]).toEqual([{ runId: 'run_1' }, [['/api/drovik/agent/runs', { method: 'POST', body: { repo: '/repo', message: 'Do it' } }]]]);
    expect(await startLocalRun(async () => ({}), '/r', 'm')).toEqual({ refusal: '' });
    expect(await startLocalRun(async () => Promise.reject(Object.assign(new Error('x'), { data: { refusal: 'agent_run_in_progress' } })), '/r', 'm')).toEqual({ refusal: 'agent_run_in_progress' });
  });

  it('remembers absolute folders only', () => {
    const store = new Map();
    const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
    rememberRepoFolder(storage, 'acme/app', '/srv/dana/app');
    rememberRepoFolder(storage, 'acme/bad', 'relative');
    store.set('corvantine:repo-folders:v1', JSON.stringify({ ...JSON.parse(store.get('corvantine:repo-folders:v1')), injected: 'nope', n: 4 }));
    expect(readRepoFolders(storage)).toEqual({ 'acme/app': '/srv/dana/app' });
    store.set('corvantine:repo-folders:v1', '[1]');
    expect(readRepoFolders(storage)).toEqual({});
  });

  it('follows only its own run, handles each event once and ends with the finish', () => {
    const seen = [];
    const sink = { tool: (t) => seen.push(['tool', t]), answer: (t) => seen.push(['answer', t]), notice: (n) => seen.push(['notice', n.text, n.action]), turn: (s) => seen.push(['turn', s]) };
    const follower = createRunFollower('r1', sink);
    const events = [
      { type: 'write_applied', run_id: 'r1', path: 'a.js', at: '1' },
      { type: 'write_applied', run_id: 'r2', path: 'b.js', at: '1' },
      { type: 'run_held', run_id: 'r1', held_id: 'h', at: '2' },
    ];
    expect(follower.follow(events)).toBe(true);
    events.push({ type: 'run_resumed', run_id: 'r1', held_id: 'h', at: '3' }, { type: 'final_response', run_id: 'r1', text: 'Done.', at: '4' }, { type: 'run_finished', run_id: 'r1', ok: false, refusal: 'agent_step_limit_reached', at: '5' });
    expect(follower.follow(events)).toBe(false);
    expect(seen).toEqual([
      ['tool', 'Wrote a.js on this computer'],
      ['notice', 'Held on this computer until you decide. Open Pathways to see why.', 'Decide in Pathways'],
      ['turn', 'held'],
      ['turn', 'busy'],
      ['answer', 'Done.'],
      ['notice', 'This computer stopped before it finished: the request took more steps than one turn allows. Ask for a smaller piece.', null],
      ['turn', 'unreachable'],
    ]);
  });
});

describe('notifications of new holds', () => {
  const hold = (id, extra = {}) => ({ heldId: id, runId: 'r', kind: 'write', path: 'src/a.js', at: '2026-01-01T00:00:10Z', ...extra });

  it.each([
    [hold('h1'), 'A write to src/a.js is waiting for your decision. Nothing has been written.'],
    [hold('h2', { path: '' }), 'A write is waiting for your decision. Nothing has been written.'],
    [hold('h3', { kind: 'command' }), 'A command is waiting for your decision. Nothing has run.'],
  ])('words %j', (h, body) => {
    expect(holdNotification(h)).toEqual({ title: 'Pathways: waiting on you', body, tag: `hold:${h.heldId}` });
  });

  it('announces only holds that are new, recent and unseen, and closes them on click and on leave', async () => {
    const shown = [];
    const opened = [];
    let looking = false;
    const service = {
      permission: async () => 'granted',
      show: (note, onClick) => {
        const entry = { note, onClick, closed: false };
        shown.push(entry);
        return () => (entry.closed = true);
      },
    };
    const notifier = createHoldNotifier({ service, overlayOpen: () => looking, visible: () => true, openHold: (h) => opened.push(h.heldId), createdAt: '2026-01-01T00:00:05Z' });
    notifier.observe([hold('old')]);
    notifier.observe([hold('old'), hold('new'), hold('before', { at: '2026-01-01T00:00:01Z' })]);
    looking = true;
    notifier.observe([hold('seen')]);
    looking = false;
    notifier.observe([hold('seen'), hold('later')]);
    await vi.waitFor(() => expect(shown.map((s) => s.note.tag)).toEqual(['hold:new', 'hold:later']));
    shown[0].onClick();
    expect([opened, shown[0].closed]).toEqual([['new'], true]);
    notifier.closeAll();
    expect(shown[1].closed).toBe(true);
  });

  it('notifies nothing without permission', async () => {
    const show = vi.fn();
    const notifier = createHoldNotifier({ service: { permission: async () => 'denied', show }, overlayOpen: () => false, visible: () => true, openHold: () => {}, createdAt: '' });
    notifier.observe([]);
    notifier.observe([hold('h')]);
    await new Promise((r) => setTimeout(r, 0));
    expect(show).not.toHaveBeenCalled();
  });

  it('inside the shell asks and notifies through its commands, and hears clicks by tag', async () => {
    const calls = [];
    const win = new EventTarget();
    win.Notification = class {
      static permission = 'denied';
    };
    win.__corvantineBridge = {
      invoke: async (name, args) => {
        calls.push([name, args]);
        return name.endsWith('is_permission_granted') ? true : null;
      },
    };
    const service = notificationService(win);
    expect(await service.permission()).toBe('granted');
    const clicked = vi.fn();
    const close = service.show({ title: 'Pathways: waiting on you', body: 'b', tag: 'hold:h1' }, clicked);
    win.dispatchEvent(new CustomEvent('corvantine-notification', { detail: { action: 'click', tag: 'hold:other' } }));
    win.dispatchEvent(new CustomEvent('corvantine-notification', { detail: { action: 'click', tag: 'hold:h1' } }));
    expect(clicked).toHaveBeenCalledTimes(1);
    close();
    win.dispatchEvent(new CustomEvent('corvantine-notification', { detail: { action: 'click', tag: 'hold:h1' } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(calls.map(([name]) => name)).toEqual(['plugin:notification|is_permission_granted', 'plugin:notification|notify', 'plugin:notification|remove_active']);
    expect(calls[1][1]).toEqual({ options: { title: 'Pathways: waiting on you', body: 'b', tag: 'hold:h1' } });
    expect(calls[2][1]).toEqual({ tags: ['hold:h1'] });
  });
});
