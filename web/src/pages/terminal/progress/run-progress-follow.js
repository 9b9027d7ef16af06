// Following turns' runs: polling each run's events with back-off and caps, the stop request, and
// the turn's own answer. Every run is followed on its own, so a run in one session goes on being
// followed (and can be stopped) while the user works in another.
import { RUN_STATUSES, STOP_FAILED_NOTE } from './run-progress.js';

export const POLL_BASE_MS = 1000;
export const POLL_MAX_MS = 8000;
export const POLLS_AFTER_ANSWER = 120;
// A run the service does not know (yet) is asked for a bounded number of times, then left.
export const NOT_FOUND_CAP = 30;
const ALREADY_ENDED = 'terminal_run_already_ended';

export const pollDelay = (failures) => Math.min(POLL_MAX_MS, POLL_BASE_MS * 2 ** Math.min(failures, 10));

export const statusOf = (error) => error?.status ?? error?.statusCode ?? error?.response?.status ?? null;
const codeOf = (error) => {
  const data = error?.data;
  const text = typeof data?.error === 'string' ? data.error : typeof data?.code === 'string' ? data.code : '';
  return text.split(':')[0];
};

// `onSettle(run)` is called once per run when following it ends for good: the run ended, its
// turn was answered, or the caps were reached.
export function createRunFollower({
  request,
  makeState = (value) => value,
  newId = () => crypto.randomUUID(),
  setTimer = setTimeout,
  clearTimer = clearTimeout,
  now = Date.now,
  onSettle = () => {},
}) {
  const runs = new Map();
  const timers = new Map();

  const runPath = (id, tail) => `/api/terminal/runs/${encodeURIComponent(id)}/${tail}`;

  function cancelTimer(id) {
    if (timers.has(id)) clearTimer(timers.get(id));
    timers.delete(id);
  }

  function mayPollAgain(run) {
    return (
      run.status === 'running' &&
      run.notFound < NOT_FOUND_CAP &&
      (!run.requestEnded || run.pollsSinceAnswer < POLLS_AFTER_ANSWER)
    );
  }

  function settle(run) {
    cancelTimer(run.id);
    run.following = false;
    if (run.settled) return;
    run.settled = true;
    onSettle(run);
  }

  function schedule(run) {
    cancelTimer(run.id);
    if (!run.following) return;
    if (!mayPollAgain(run)) {
      settle(run);
      return;
    }
    timers.set(
      run.id,
      setTimer(() => {
        timers.delete(run.id);
        poll(run.id).then(() => schedule(run));
      }, pollDelay(run.failures)),
    );
  }

  function take(run, events) {
    const known = new Set(run.events.map((e) => e.seq));
    for (const event of Array.isArray(events) ? events : []) {
      if (typeof event?.seq !== 'number' || known.has(event.seq)) continue;
      known.add(event.seq);
      run.events.push(event);
      const payload = event.payload ?? {};
      if (event.type === 'stop_requested') run.stopAsked = true;
      if (event.type === 'stopped' && Number.isInteger(payload.applied)) run.applied = payload.applied;
      if (event.type === 'failed' && Number.isInteger(payload.discarded)) run.discarded = payload.discarded;
    }
    run.events.sort((a, b) => a.seq - b.seq);
  }

  async function poll(id) {
    const run = runs.get(id);
    if (!run) return;
    run.polls += 1;
    if (run.requestEnded) run.pollsSinceAnswer += 1;
    try {
      const answer = await request(runPath(id, 'events'), { query: { since: run.since } });
      take(run, answer?.events);
      if (Number.isInteger(answer?.next_since)) run.since = answer.next_since;
      run.seen = true;
      run.failures = 0;
      run.notFound = 0;
      if (answer?.run) {
        run.incomplete = run.incomplete || answer.run.events_incomplete === true;
        run.cancelRequested = answer.run.cancel_requested === true;
        if (RUN_STATUSES.includes(answer.run.status)) run.status = answer.run.status;
      }
    } catch (error) {
      if (statusOf(error) === 404) run.notFound += 1;
      else run.failures += 1;
    }
    // A stop asked for before the run was first seen goes out as soon as it is.
    if (run.stopWanted && canStop(run)) await stop(id);
  }

  // `fields` are kept on the run (the conversation it belongs to, say).
  function start(fields = {}) {
    const id = newId();
    const run = makeState({
      ...fields,
      id, events: [], since: 0, seen: false, status: 'running', returned: false, stopAsked: false,
      applied: null, discarded: null, incomplete: false, cancelRequested: false, replyStatus: null,
      replySaved: null, stopNote: null, startedAt: now(), failures: 0, notFound: 0, polls: 0, pollsSinceAnswer: 0,
      following: true, settled: false, requestEnded: false, requestFailed: false, stopWanted: false,
    });
    runs.set(id, run);
    schedule(run);
    return run;
  }

  // The turn's own answer, or `null` when the turn's request failed. A failed request is no
  // answer: the run may exist all the same, so it is still followed (within the caps) and can
  // still be stopped.
  async function answered(id, answer) {
    const run = runs.get(id);
    if (!run) return;
    run.requestEnded = true;
    if (answer) {
      run.returned = true;
      const reply = answer.run;
      if (RUN_STATUSES.includes(reply?.status) && reply.status !== 'running') {
        run.replyStatus = reply.status;
        run.status = reply.status;
      }
      if (run.applied === null && Number.isInteger(reply?.applied)) run.applied = reply.applied;
      if (reply?.events_incomplete === true) run.incomplete = true;
      if (typeof answer.session?.pushed === 'boolean') run.replySaved = answer.session.pushed;
    } else {
      run.requestFailed = true;
    }
    cancelTimer(id);
    await poll(id);
    if (!run.following) return;
    if (run.status !== 'running' || answer) settle(run);
    else schedule(run);
  }

  // Follows a run no more without settling it: a turn refused outright never had one.
  function forget(id) {
    const run = runs.get(id);
    if (!run) return;
    cancelTimer(id);
    run.following = false;
    run.settled = true;
  }

  const canStop = (run) => run.following && run.seen && run.status === 'running' && !run.returned && !run.stopAsked;

  // Gives true when the stop request went out. A run not seen yet is stopped once it is.
  async function stop(id) {
    const run = runs.get(id);
    if (!run) return false;
    if (!canStop(run)) {
      if (run.following && !run.seen && run.status === 'running' && !run.returned) run.stopWanted = true;
      return false;
    }
    run.stopWanted = false;
    try {
      await request(runPath(id, 'stop'), { method: 'POST' });
      run.stopAsked = true;
      run.stopNote = null;
    } catch (error) {
      if (!(statusOf(error) === 409 && codeOf(error) === ALREADY_ENDED)) run.stopNote = STOP_FAILED_NOTE;
    }
    return true;
  }

  // The page goes away: no more polls, and nothing settles.
  function dispose() {
    for (const run of runs.values()) {
      cancelTimer(run.id);
      run.following = false;
    }
  }

  return { start, answered, forget, stop, canStop, poll, dispose, runs };
}
