import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { anyWaiting, counselWaitRows, readCounselWaits } from '@/pages/terminal/progress/counsel-waits.js';
import { NOT_FOUND_CAP, POLLS_AFTER_ANSWER, createRunFollower, pollDelay } from '@/pages/terminal/progress/run-progress-follow.js';
import {
  STOP_FAILED_NOTE, carryOnMessage, closingNote, currentStepText, foldEvents, stepStates,
} from '@/pages/terminal/progress/run-progress.js';

const plan = { seq: 1, type: 'plan_set', payload: { steps: [{ id: 's1', text: 'Add the model' }, { id: 's2', text: 'Add the page' }, { id: 's3', text: 'Wire it' }] } };
const ev = (seq, type, payload = {}) => ({ seq, type, payload });
const run = (over = {}) => ({ replyStatus: null, replySaved: null, applied: null, discarded: null, incomplete: false, stopAsked: false, ...over });

describe('event fold and step states', () => {
  it('folds events out of order and repeated once, in seq order', () => {
    const events = [ev(4, 'change_applied', { step: 's1' }), plan, ev(3, 'change_applied', { step: 's1' }), ev(2, 'step_started', { step: 's1' }), ev(5, 'step_started', { step: 's2' })];
    const folded = foldEvents([...events, ...events.slice(0, 2)].filter((e, i, all) => all.findIndex((x) => x.seq === e.seq) === i));
    expect(folded.steps.map((s) => [s.id, s.started, s.done, s.changes])).toEqual([['s1', true, true, 2], ['s2', true, false, 0], ['s3', false, false, 0]]);
    const states = stepStates(run(), folded);
    expect(states.map((s) => s.words)).toEqual(['built, not saved yet', 'in progress', 'not started']);
    expect(currentStepText(run(), folded)).toBe('Add the page');
    expect(carryOnMessage(run(), folded)).toBe('Carry on with the rest of the plan, changed as I say below:\n1. Add the page\n2. Wire it');
  });

  it.each([
    ['finished and pushed', [ev(9, 'finished', { pushed: true })], run(), ['saved', 'open', 'open'], ''],
    ['finished without a push', [ev(9, 'finished', { pushed: false })], run(), ['built', 'open', 'open'], ''],
    ['finished, the answer says pushed', [ev(9, 'finished', {})], run({ replySaved: true }), ['saved', 'open', 'open'], ''],
    ['finished with events missing', [ev(9, 'finished', {})], run({ incomplete: true, applied: 3 }), ['built', 'open', 'open'], 'Finished. 3 changes made. This list may be behind.'],
    ['failed without a count', [ev(9, 'failed', {})], run(), ['open', 'open', 'open'], 'It did not finish. 3 changes were lost.'],
    ['failed, one discarded', [ev(9, 'failed', {})], run({ discarded: 1 }), ['open', 'open', 'open'], 'It did not finish. 1 change was lost.'],
    ['failed, none discarded', [ev(9, 'failed', {})], run({ discarded: 0 }), ['open', 'open', 'open'], 'It did not finish. Nothing was changed.'],
    ['stopped, one kept', [ev(9, 'stopped', { applied: 1 })], run({ applied: 1 }), ['built', 'open', 'open'], 'Stopped. 1 change kept.'],
    ['stopped, nothing kept', [ev(9, 'stopped', {})], run({ applied: 0 }), ['built', 'open', 'open'], 'Stopped. Nothing was changed.'],
    ['stopped, count unknown', [ev(9, 'stopped', {})], run(), ['built', 'open', 'open'], 'Stopped.'],
    ['the answer says failed', [], run({ replyStatus: 'failed' }), ['open', 'open', 'open'], 'It did not finish. 3 changes were lost.'],
    ['running, stop asked', [], run({ stopAsked: true }), ['built', 'doing', 'open'], 'Stopping…'],
    ['running', [], run({ incomplete: true }), ['built', 'doing', 'open'], 'This list may be behind.'],
  ])('%s', (_, ending, state, states, note) => {
    const folded = foldEvents([plan, ev(2, 'change_applied', { step: 's1' }), ev(3, 'change_applied', { step: 's1' }), ev(4, 'change_applied', { step: 's1' }), ev(5, 'step_started', { step: 's2' }), ...ending]);
    expect(stepStates(state, folded).map((s) => s.state)).toEqual(states);
    expect(closingNote(state, folded)).toBe(note);
  });
});

describe('following a run', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  const httpError = (status, data) => Object.assign(new Error(`HTTP ${status}`), { status, data });

  function follower(handler) {
    const calls = [];
    const request = vi.fn(async (path, options = {}) => {
      calls.push({ path, method: options.method ?? 'GET', since: options.query?.since, at: Date.now() });
      return handler(path, options, calls.length);
    });
    const f = createRunFollower({ request, newId: () => 'run 1' });
    return { f, calls, request };
  }

  it('waits 1, 2, 4, 8 and 8 seconds after 0 to 4 failures', () => {
    expect([0, 1, 2, 3, 4, 20].map(pollDelay)).toEqual([1000, 2000, 4000, 8000, 8000, 8000]);
  });

  it('backs off on failures, resets on success and asks from next_since', async () => {
    const { f, calls } = follower((path, options, n) => {
      if (n <= 3) throw httpError(500);
      return { events: [ev(0, 'run_started'), plan], next_since: 2, run: { status: 'running' } };
    });
    const run = f.start();
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000 + 8000 + 1000);
    expect(calls.map((c) => c.at)).toEqual([1000, 3000, 7000, 15000, 16000]);
    expect(calls[0].path).toBe('/api/terminal/runs/run%201/events');
    expect(calls.map((c) => c.since)).toEqual([0, 0, 0, 0, 2]);
    expect(run.events.map((e) => e.seq)).toEqual([0, 1]);
    expect(run.seen).toBe(true);
  });

  it('stops polling after a bounded number of 404s', async () => {
    const { f, calls } = follower(() => { throw httpError(404); });
    f.start();
    await vi.advanceTimersByTimeAsync(NOT_FOUND_CAP * 1000 + 60000);
    expect(calls.length).toBe(NOT_FOUND_CAP);
  });

  it('caps polls after a turn that failed before its run existed', async () => {
    const { f, calls } = follower(() => { throw httpError(500); });
    f.start();
    await f.answered('run 1', null);
    await vi.advanceTimersByTimeAsync(POLLS_AFTER_ANSWER * 8000 + 60000);
    expect(calls.length).toBe(POLLS_AFTER_ANSWER);
  });

  it('takes the answer, polls once more and stops following', async () => {
    const { f, calls } = follower(() => ({ events: [ev(3, 'stopped', { applied: 2 })], next_since: 4, run: { status: 'stopped' } }));
    const run = f.start();
    await f.answered('run 1', { run: { status: 'stopped', applied: 5, events_incomplete: true }, session: { pushed: false } });
    expect(calls.length).toBe(1);
    expect(run).toMatchObject({ returned: true, replyStatus: 'stopped', status: 'stopped', applied: 2, incomplete: true, replySaved: false });
    expect(run.following).toBe(false);
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls.length).toBe(1);
  });

  it('follows every run on its own: a second run leaves the first followed and stoppable', async () => {
    const ids = ['run a', 'run b'];
    const calls = [];
    const settled = [];
    const request = vi.fn(async (path, options = {}) => {
      calls.push([options.method ?? 'GET', path]);
      return { events: [], next_since: 0, run: { status: 'running' } };
    });
    const f = createRunFollower({ request, newId: () => ids.shift(), onSettle: (r) => settled.push(r.id) });
    const first = f.start({ conversation: 'session:a' });
    const second = f.start({ conversation: 'session:b' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(first).toMatchObject({ conversation: 'session:a', following: true, seen: true });
    expect([f.canStop(first), f.canStop(second)]).toEqual([true, true]);
    expect(calls.filter(([, p]) => p.includes('run%20a')).length).toBe(3);
    expect(await f.stop('run a')).toBe(true);
    expect(await f.stop('run b')).toBe(true);
    expect(calls.filter(([m]) => m === 'POST').map(([, p]) => p)).toEqual(['/api/terminal/runs/run%20a/stop', '/api/terminal/runs/run%20b/stop']);
    expect(settled).toEqual([]);
    f.dispose();
  });

  it('keeps a run whose turn request failed followed and stoppable, and stops one not seen yet once it is', async () => {
    let known = false;
    const { f, calls } = follower((path) => {
      if (path.endsWith('/stop')) return {};
      if (!known) throw httpError(404);
      return { events: [ev(0, 'run_started')], next_since: 1, run: { status: 'running' } };
    });
    const run = f.start();
    await f.answered('run 1', null);
    expect(run).toMatchObject({ returned: false, requestFailed: true, following: true, seen: false });
    expect(await f.stop('run 1')).toBe(false);
    expect(run.stopWanted).toBe(true);
    known = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(run.seen).toBe(true);
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/terminal/runs/run%201/stop']);
    expect(run).toMatchObject({ stopAsked: true, stopWanted: false });
    f.dispose();
  });

  it('settles a run once when its events say it ended', async () => {
    const settled = [];
    const request = vi.fn(async () => ({ events: [ev(0, 'stopped', { applied: 0 })], next_since: 1, run: { status: 'stopped' } }));
    const f = createRunFollower({ request, newId: () => 'r', onSettle: (r) => settled.push([r.id, r.status]) });
    const run = f.start();
    await vi.advanceTimersByTimeAsync(5000);
    await f.answered('r', { run: { status: 'stopped' } });
    expect(settled).toEqual([['r', 'stopped']]);
    expect(run.following).toBe(false);
    expect(request).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a stop that goes through', () => ({}), { stopAsked: true, stopNote: null }],
    ['a run that already ended', () => { throw httpError(409, { error: 'terminal_run_already_ended: finished' }); }, { stopAsked: false, stopNote: null }],
    ['another 409', () => { throw httpError(409, { error: 'terminal_run_busy' }); }, { stopAsked: false, stopNote: STOP_FAILED_NOTE }],
    ['a network failure', () => { throw new Error('offline'); }, { stopAsked: false, stopNote: STOP_FAILED_NOTE }],
  ])('stopping: %s', async (_, stopAnswer, outcome) => {
    const { f, calls } = follower((path) => (path.endsWith('/stop') ? stopAnswer() : { events: [], next_since: 0, run: { status: 'running' } }));
    const run = f.start();
    expect(f.canStop(run)).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await f.stop('run 1')).toBe(true);
    expect(run).toMatchObject(outcome);
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/terminal/runs/run%201/stop']);
    if (run.stopAsked) expect(await f.stop('run 1')).toBe(false);
    f.dispose();
  });
});

describe('counsel waits', () => {
  it('lists answered waits first with their words', () => {
    const rows = counselWaitRows([
      { droviking_id: 'w1', path: 'src/pay.ts', status: 'waiting', degraded: true },
      { droviking_id: 'w2', path: '', status: 'answered', outcome: 'approved_with_conditions' },
      { droviking_id: 'w3', path: 'a', status: 'waiting' },
      { droviking_id: 'w4', path: 'b', status: 'answered', outcome: 'new' },
    ]);
    expect(rows.map((r) => [r.id, r.label, r.detail])).toEqual([
      ['w2', 'Counsel answered: held write', 'Approved with conditions'],
      ['w4', 'Counsel answered: b', 'Answered'],
      ['w1', 'Waiting on counsel: src/pay.ts', 'Sent by message'],
      ['w3', 'Waiting on counsel: a', 'Packet sent'],
    ]);
    expect(anyWaiting([{ status: 'answered' }])).toBe(false);
  });

  it('reads the waits of the session and gives none on failure', async () => {
    const request = vi.fn(async () => ({ waits: [{ status: 'waiting' }] }));
    expect(await readCounselWaits(request, 's 1')).toEqual([{ status: 'waiting' }]);
    expect(request).toHaveBeenCalledWith('/api/terminal/counsel-waits', { query: { sessionId: 's 1' } });
    expect(await readCounselWaits(async () => { throw new Error('x'); }, 's')).toEqual([]);
  });
});
