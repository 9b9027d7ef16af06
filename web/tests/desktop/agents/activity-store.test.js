import { describe, expect, it } from 'vitest';
import { effectScope, nextTick } from 'vue';
import { EVENT_LIMIT, REOPEN_DELAYS_MS, createActivityStore, useAgentActivity } from '@desktop/agents/activity-store.js';

// An event source the test drives; it records every stream the store opens.
function fakeWindow({ port = 7878, raf = true } = {}) {
  const opened = [];
  const listeners = new Map();
  const frames = [];
  const timers = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.closed = false;
      opened.push(this);
    }
    close() {
      this.closed = true;
      this.readyState = 2;
    }
    open() {
      this.readyState = 1;
      this.onopen?.();
    }
    send(event) {
      this.onmessage?.({ data: typeof event === 'string' ? event : JSON.stringify(event) });
    }
    fail(forGood) {
      this.readyState = forGood ? 2 : 0;
      this.onerror?.();
    }
  }
  const win = {
    __corvantineLocal: port === null ? undefined : { port },
    EventSource: FakeEventSource,
    addEventListener: (name, fn) => listeners.set(name, fn),
    removeEventListener: (name) => listeners.delete(name),
    dispatch: (name) => listeners.get(name)?.(),
    listening: (name) => listeners.has(name),
  };
  if (raf) win.requestAnimationFrame = (fn) => frames.push(fn);
  const setTimer = (fn, ms) => timers.push({ fn, ms }) && timers.length;
  const runFrame = () => frames.splice(0).forEach((fn) => fn());
  const store = createActivityStore({ win, setTimer, clearTimer: () => {} });
  return { win, opened, frames, timers, store, runFrame };
}

const held = (n, extra = {}) => ({ type: 'run_held', run_id: `run_${n}`, held_id: `held_${n}`, kind: 'write', path: `f${n}.js`, refusals: ['x'], at: `2026-01-01T00:00:${String(n).padStart(2, '0')}Z`, ...extra });

describe('agent activity store', () => {
  it.each([
    [7878, ['http://127.0.0.1:7878/api/drovik/agent/stream']],
    ['7900', ['http://127.0.0.1:7900/api/drovik/agent/stream']],
    [70000, []],
  ])('opens the stream for the record port %j by the one port rule', (port, urls) => {
    const { store, opened } = fakeWindow({ port });
    store.subscribe();
    expect(opened.map((s) => s.url)).toEqual(urls);
  });

  it('keeps one stream for any number of views and closes it with the last', async () => {
    const { store, opened } = fakeWindow();
    const first = effectScope();
    const second = effectScope();
    first.run(() => useAgentActivity(store));
    second.run(() => useAgentActivity(store));
    expect(opened.map((s) => s.url)).toEqual(['http://127.0.0.1:7878/api/drovik/agent/stream']);
    expect(store.state.value).toBe('connecting');
    opened[0].open();
    expect(store.state.value).toBe('live');
    first.stop();
    expect([opened[0].closed, store.state.value]).toEqual([false, 'live']);
    second.stop();
    expect([opened[0].closed, store.state.value, store.subscriberCount()]).toEqual([true, 'absent', 0]);
    store.unsubscribe();
    expect(store.subscriberCount()).toBe(0);
  });

  it('applies a burst once per frame, drops heartbeats and bad data, and keeps the last 400', () => {
    const { store, opened, frames, runFrame } = fakeWindow();
    store.subscribe();
    opened[0].open();
    for (let i = 0; i < 450; i++) opened[0].send({ type: 'write_applied', run_id: 'r', path: `p${i}`, at: String(i) });
    opened[0].send({ type: 'heartbeat' });
    opened[0].send('not json');
    opened[0].send({ no: 'type' });
    expect([frames.length, store.events.value.length]).toEqual([1, 0]);
    runFrame();
    expect(store.events.value.length).toBe(EVENT_LIMIT);
    expect(store.events.value[0].path).toBe('p50');
    expect(store.events.value.at(-1).path).toBe('p449');
  });

  it('flushes after 16 ms where there are no animation frames', () => {
    const { store, opened, timers } = fakeWindow({ raf: false });
    store.subscribe();
    opened[0].send({ type: 'run_started', run_id: 'r' });
    opened[0].send({ type: 'run_finished', run_id: 'r' });
    expect(timers.map((t) => t.ms)).toEqual([16]);
    timers[0].fn();
    expect(store.events.value.map((e) => e.type)).toEqual(['run_started', 'run_finished']);
  });

  it('keeps holds beside the list: trimmed events lose no hold, decisions and endings clear them', () => {
    const { store } = fakeWindow();
    store.push(held(1));
    store.push(held(2));
    store.push(held(3));
    for (let i = 0; i < 450; i++) store.push({ type: 'heartbeat_like', run_id: 'x' });
    expect(store.holds.value.map((h) => h.heldId)).toEqual(['held_3', 'held_2', 'held_1']);
    store.push({ type: 'run_hold_updated', run_id: 'run_2', held_id: 'held_2', refusals: ['y'], revision: 2 });
    store.push({ type: 'run_hold_updated', run_id: 'run_9', held_id: 'held_9', refusals: ['z'] });
    expect(store.holdUpdates.value).toBe(2);
    expect(store.holds.value.find((h) => h.heldId === 'held_2')).toMatchObject({ changed: true, refusals: ['y'], revision: 2 });
    store.push({ type: 'run_resumed', run_id: 'run_1', held_id: 'held_1' });
    store.push({ type: 'run_finished', run_id: 'run_2' });
    store.push({ type: 'agent_error', run_id: 'run_3' });
    expect(store.holds.value).toEqual([]);
    // A replayed hold arrives once.
    store.push(held(4));
    store.push(held(4, { restored: true }));
    expect(store.holds.value.map((h) => [h.heldId, h.restored])).toEqual([['held_4', true]]);
    store.seed([held(5), { type: 'heartbeat' }]);
    expect([store.events.value.length, store.holds.value.length, store.state.value, store.holdUpdates.value]).toEqual([1, 1, 'live', 2]);
  });

  it('waits for the ready event without a port, reopens a stream closed for good, and follows a new port', () => {
    const { win, store, opened, timers } = fakeWindow({ port: null });
    store.subscribe();
    expect([opened.length, store.state.value]).toEqual([0, 'absent']);
    win.__corvantineLocal = { port: 7878 };
    win.dispatch('corvantine-local-ready');
    expect(opened.length).toBe(1);
    opened[0].fail(false);
    expect([store.state.value, timers.length]).toEqual(['lost', 0]);
    opened[0].open();
    for (const delay of REOPEN_DELAYS_MS.concat([30000])) {
      opened.at(-1).fail(true);
      expect(store.state.value).toBe('lost');
      expect(timers.at(-1).ms).toBe(delay);
      timers.at(-1).fn();
    }
    expect(opened.length).toBe(REOPEN_DELAYS_MS.length + 2);
    opened.at(-1).open();
    win.__corvantineLocal = { port: 7900 };
    win.dispatch('corvantine-local-ready');
    expect(opened.at(-2).closed).toBe(true);
    expect(opened.at(-1).url).toBe('http://127.0.0.1:7900/api/drovik/agent/stream');
    store.unsubscribe();
    expect(win.listening('corvantine-local-ready')).toBe(false);
  });

  it('gives rows newest first, one per key', async () => {
    const { store } = fakeWindow();
    const scope = effectScope();
    const view = scope.run(() => useAgentActivity(store));
    const applied = { type: 'write_applied', run_id: 'r', path: 'a.js', at: 't1', diff: { lines_added: 2, lines_removed: 1 } };
    store.push(applied);
    store.push({ ...applied });
    store.push({ type: 'run_finished', run_id: 'r', at: 't2' });
    await nextTick();
    expect(view.rows.value.map((r) => r.label)).toEqual(['Run finished', 'Write applied: a.js']);
    scope.stop();
  });
});
