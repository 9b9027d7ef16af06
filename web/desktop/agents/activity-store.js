// The one agent event stream of a page load, shared by every view that follows it.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef } from 'vue';
import { consoleOrigin, localRecord, onLocalReady } from '../console/local-record.js';
import { activityRows, holdFromEvent } from './activity-views.js';

export const EVENT_LIMIT = 400;
export const HOLD_LIMIT = 200;
export const FRAME_FALLBACK_MS = 16;
export const REOPEN_DELAYS_MS = [1000, 2000, 4000, 8000, 15000, 30000];
const CLOSED = 2;

export function createActivityStore({ win = globalThis.window, EventSourceImpl = win?.EventSource, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  const events = shallowRef([]);
  const state = ref('absent');
  const holdMap = shallowRef(new Map());
  const holdUpdates = ref(0);
  let source = null;
  let sourcePort = null;
  let subscribers = 0;
  let batch = [];
  let flushHandle = null;
  let reopenTimer = null;
  let reopenAttempt = 0;
  let stopReady = null;

  // Holds live beside the list, so trimming old events never loses one still waiting.
  function applyToHolds(list) {
    let holds = null;
    const edit = () => (holds ??= new Map(holdMap.value));
    for (const event of list) {
      if (typeof event?.type !== 'string' || typeof event.run_id !== 'string') continue;
      if (event.type === 'run_held' && typeof event.held_id === 'string') {
        const map = edit();
        map.delete(event.held_id);
        map.set(event.held_id, holdFromEvent(event));
        if (map.size > HOLD_LIMIT) map.delete(map.keys().next().value);
      } else if (event.type === 'run_hold_updated') {
        holdUpdates.value += 1;
        const known = holdMap.value.get(event.held_id) ?? holds?.get(event.held_id);
        if (known) {
          const hold = { ...known, changed: true };
          if (Array.isArray(event.refusals)) hold.refusals = event.refusals.filter((r) => typeof r === 'string');
          if (Number.isInteger(event.revision)) hold.revision = event.revision;
          edit().set(event.held_id, hold);
        }
      } else if (event.type === 'run_resumed' && typeof event.held_id === 'string') {
        if (holdMap.value.has(event.held_id) || holds?.has(event.held_id)) edit().delete(event.held_id);
      } else if (event.type === 'run_finished' || event.type === 'agent_error') {
        for (const [id, hold] of holds ?? holdMap.value) if (hold.runId === event.run_id) edit().delete(id);
      }
    }
    if (holds !== null) holdMap.value = holds;
  }

  function append(list) {
    const joined = events.value.concat(list);
    events.value = joined.length > EVENT_LIMIT ? joined.slice(joined.length - EVENT_LIMIT) : joined;
    applyToHolds(list);
  }

  // Each flush is timed in the desktop's speed record, with the size of its batch.
  function flush() {
    flushHandle = null;
    const list = batch;
    batch = [];
    if (list.length === 0) return;
    const end = win?.__corvantinePerf?.begin('agentFlush', String(list.length));
    append(list);
    end?.();
  }

  function scheduleFlush() {
    if (flushHandle !== null) return;
    if (typeof win?.requestAnimationFrame === 'function') {
      const id = win.requestAnimationFrame(flush);
      flushHandle = { cancel: () => win.cancelAnimationFrame?.(id) };
    } else {
      const id = setTimer(flush, FRAME_FALLBACK_MS);
      flushHandle = { cancel: () => clearTimer(id) };
    }
  }

  function onMessage(message) {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      return;
    }
    if (event === null || typeof event !== 'object' || typeof event.type !== 'string' || event.type === 'heartbeat') return;
    batch.push(event);
    scheduleFlush();
  }

  function close() {
    if (source !== null) source.close();
    source = null;
    sourcePort = null;
    if (reopenTimer !== null) clearTimer(reopenTimer);
    reopenTimer = null;
  }

  function connect(port) {
    if (source !== null && sourcePort === port) return;
    close();
    if (typeof EventSourceImpl !== 'function') return;
    state.value = 'connecting';
    const opened = new EventSourceImpl(`${consoleOrigin(port)}/api/drovik/agent/stream`);
    source = opened;
    sourcePort = port;
    opened.onopen = () => {
      reopenAttempt = 0;
      state.value = 'live';
    };
    opened.onmessage = onMessage;
    opened.onerror = () => {
      if (source !== opened) return;
      state.value = 'lost';
      // A non-200 answer (a console restarting) ends the event source for good: reopen it
      // ourselves, waiting longer each time up to a cap.
      if (opened.readyState === CLOSED) {
        const delay = REOPEN_DELAYS_MS[Math.min(reopenAttempt, REOPEN_DELAYS_MS.length - 1)];
        reopenAttempt += 1;
        source = null;
        reopenTimer = setTimer(() => {
          reopenTimer = null;
          if (subscribers > 0) connect(port);
        }, delay);
      }
    };
  }

  // A ready event names the console's port; a new port moves the stream there.
  function onReady(record) {
    if (record?.port && subscribers > 0) connect(record.port);
  }

  function subscribe() {
    subscribers += 1;
    if (stopReady === null && win) stopReady = onLocalReady(win, onReady);
    const port = localRecord(win)?.port;
    if (port && source === null && reopenTimer === null) connect(port);
  }

  function unsubscribe() {
    subscribers = Math.max(0, subscribers - 1);
    if (subscribers > 0) return;
    close();
    reopenAttempt = 0;
    batch = [];
    flushHandle?.cancel();
    flushHandle = null;
    stopReady?.();
    stopReady = null;
    state.value = 'absent';
  }

  return {
    events,
    state,
    holdUpdates,
    holds: computed(() => [...holdMap.value.values()].reverse()),
    subscribe,
    unsubscribe,
    subscriberCount: () => subscribers,
    seed(list) {
      events.value = [];
      holdMap.value = new Map();
      append(Array.isArray(list) ? list.filter((e) => typeof e?.type === 'string' && e.type !== 'heartbeat') : []);
      state.value = 'live';
    },
    push(event) {
      append([event]);
    },
  };
}

let shared = null;
export function activityStore() {
  shared ??= createActivityStore();
  return shared;
}

// For the life of the calling view: the rows, holds, hold updates, state and events.
export function useAgentActivity(store = activityStore()) {
  store.subscribe();
  if (getCurrentScope()) onScopeDispose(() => store.unsubscribe());
  return {
    rows: computed(() => activityRows(store.events.value)),
    holds: store.holds,
    holdUpdates: store.holdUpdates,
    state: store.state,
    events: store.events,
  };
}

export const seedAgentEvents = (list) => activityStore().seed(list);
export const pushAgentEvent = (event) => activityStore().push(event);
