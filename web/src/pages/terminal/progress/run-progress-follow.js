// Following a turn's run: polling its events with back-off and caps, the stop request, and the
// turn's own answer.
import { RUN_STATUSES, STOP_FAILED_NOTE } from './run-progress.js';

export const POLL_BASE_MS = 1000;
export const POLL_MAX_MS = 8000;
export const POLLS_AFTER_ANSWER = 120;
// A run the service does not know (yet) is asked for a bounded number of times, then left.
export const NOT_FOUND_CAP = 30;
const ALREADY_ENDED = 'terminal_run_already_ended';

export const pollDelay = (failures) => Math.min(POLL_MAX_MS, POLL_BASE_MS * 2 ** Math.min(failures, 10));

const statusOf = (error) => error?.status ?? error?.statusCode ?? error?.response?.status ?? null;
const codeOf = (error) => {
  const data = error?.data;
  const text = typeof data?.error === 'string' ? data.error : typeof data?.code === 'string' ? data.code : '';
  return text.split(':')[0];
};

export function createRunFollower({
  request,
  makeState = (value) => value,
  newId = () => crypto.randomUUID(),
  setTimer = setTimeout,
  clearTimer = clearTimeout,
  now = Date.now,
}) {
  const runs = new Map();
  let followed = null;
  let timer = null;

  const runPath = (id, tail) => `/api/terminal/runs/${encodeURIComponent(id)}/${tail}`;

  function cancelTimer() {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function mayPollAgain(run) {
    return (
      followed === run.id &&
      run.status === 'running' &&
      run.notFound < NOT_FOUND_CAP &&
      (!run.returned || run.pollsSinceAnswer < POLLS_AFTER_ANSWER)
    );
  }

  function schedule(run) {
    cancelTimer();
    if (!mayPollAgain(run)) return;
    timer = setTimer(() => {
      timer = null;
      poll(run.id).then(() => schedule(run));
    }, pollDelay(run.failures));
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
    if (run.returned) run.pollsSinceAnswer += 1;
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
  }

  function start() {
    const id = newId();
    const run = makeState({
      id, events: [], since: 0, seen: false, status: 'running', returned: false, stopAsked: false,
      applied: null, discarded: null, incomplete: false, cancelRequested: false, replyStatus: null,
      replySaved: null, stopNote: null, startedAt: now(), failures: 0, notFound: 0, polls: 0, pollsSinceAnswer: 0,
    });
    runs.set(id, run);
    followed = id;
    schedule(run);
    return run;
  }

  // The turn's own answer; `null` when the turn failed before its run existed, which counts as
  // answered for the poll cap.
  async function answered(id, answer) {
    const run = runs.get(id);
    if (!run) return;
    run.returned = true;
    const reply = answer?.run;
    if (RUN_STATUSES.includes(reply?.status) && reply.status !== 'running') {
      run.replyStatus = reply.status;
      run.status = reply.status;
    }
    if (run.applied === null && Number.isInteger(reply?.applied)) run.applied = reply.applied;
    if (reply?.events_incomplete === true) run.incomplete = true;
    if (typeof answer?.session?.pushed === 'boolean') run.replySaved = answer.session.pushed;
    cancelTimer();
    await poll(id);
    // Only a turn that got no answer at all keeps its run followed (within the caps).
    if (run.status !== 'running' || answer) {
      if (followed === id) followed = null;
      return;
    }
    schedule(run);
  }

  const canStop = (run) => followed === run.id && run.seen && run.status === 'running' && !run.returned && !run.stopAsked;

  async function stop(id) {
    const run = runs.get(id);
    if (!run || !canStop(run)) return false;
    try {
      await request(runPath(id, 'stop'), { method: 'POST' });
      run.stopAsked = true;
      run.stopNote = null;
    } catch (error) {
      if (!(statusOf(error) === 409 && codeOf(error) === ALREADY_ENDED)) run.stopNote = STOP_FAILED_NOTE;
    }
    return true;
  }

  function dispose() {
    cancelTimer();
    followed = null;
  }

  return { start, answered, stop, canStop, poll, dispose, runs, following: () => followed };
}
