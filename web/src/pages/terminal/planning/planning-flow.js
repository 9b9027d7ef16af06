// The planning pass as the page runs it: asking the remote service for a brief (never longer
// than the time limit), opening, putting aside and closing the pass, and asking back.
import { planningCheck } from './planning-check.js';
import {
  BRIEF_LIMITS, NOTES, askBackMessages, buildFromPass, firstUnansweredStep, looksLikeAskBack, mergeBrief,
  openPass, questionsOf, insightsAtRest, typeAnswer,
} from './planning-pass.js';

export const BRIEF_TIMEOUT_MS = 20000;

// The service's answer, or null when it failed or did not answer in time.
export async function requestBrief(request, body, { timeoutMs = BRIEF_TIMEOUT_MS, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  const controller = new AbortController();
  const timer = setTimer(() => controller.abort(), timeoutMs);
  try {
    const answer = await request('/api/terminal/brief', { method: 'POST', body, signal: controller.signal });
    return answer && typeof answer === 'object' ? answer : null;
  } catch {
    return null;
  } finally {
    clearTimer(timer);
  }
}

const opensPass = (brief) =>
  brief && typeof brief === 'object' &&
  ((brief.needs_answers === true && questionsOf(brief).length > 0) || insightsAtRest(brief).length > 0);

const refusalNote = (answer) => (typeof answer.refusal === 'string' && answer.refusal ? answer.refusal : NOTES.unreached);

export function createPlanner({ request, state, sessionId, briefOptions }) {
  // state: { pass, fetching, note } — reactive in the page.
  const parked = new Map();
  let fetchGeneration = 0;
  const parkKey = (session, text) => `${session}\u0000${text}`;

  // Gives { send, note } when the request goes out now, or {} when the sheet holds it. `kind`
  // says what the text is (typed, or a message queued behind a run).
  async function submit(text, { skip = false, kind = 'typed' } = {}) {
    if (state.pass || state.fetching) return {};
    if (!planningCheck(text, kind).needed) return { send: text, note: null };
    if (skip) return { send: text, note: NOTES.skipped };
    const session = sessionId();
    const key = parkKey(session, text);
    if (parked.has(key)) {
      state.pass = parked.get(key);
      parked.delete(key);
      state.pass.step = firstUnansweredStep(state.pass);
      return {};
    }
    if (!session) return { send: text, note: null };
    const generation = ++fetchGeneration;
    state.fetching = true;
    state.note = NOTES.reading;
    const answer = await requestBrief(request, { terminalSessionId: session, request: text }, briefOptions);
    if (generation !== fetchGeneration) return {};
    state.fetching = false;
    state.note = null;
    if (sessionId() !== session) return {};
    if (!answer || answer.reason === 'unreadable') return { send: text, note: NOTES.unreached };
    if (answer.reason === 'usage_exhausted') return { send: text, note: refusalNote(answer) };
    if (answer.reason === 'not_needed') return { send: text, note: null };
    if (!answer.brief) return { send: text, note: NOTES.unreached };
    if (!opensPass(answer.brief)) return { send: text, note: NOTES.nothing };
    state.pass = openPass({ request: text, brief: answer.brief, sources: answer.sources, sample: answer.sample === true });
    return {};
  }

  function build() {
    if (!state.pass) return {};
    const result = buildFromPass(state.pass);
    if (result.text === undefined) {
      state.note = result.note;
      return {};
    }
    state.pass = null;
    state.note = null;
    return { send: result.text, note: result.note };
  }

  function buildAsTyped() {
    if (!state.pass) return {};
    const text = state.pass.request;
    state.pass = null;
    state.note = null;
    return { send: text, note: NOTES.skipped };
  }

  function close() {
    if (!state.pass) return;
    parked.set(parkKey(sessionId(), state.pass.request), state.pass);
    state.pass = null;
    state.note = null;
  }

  function sessionChanged() {
    parked.clear();
    fetchGeneration++;
    state.pass = null;
    state.fetching = false;
    state.note = null;
  }

  async function askBack(text) {
    const pass = state.pass;
    if (!pass) return;
    if (pass.round >= BRIEF_LIMITS.rounds) {
      state.note = NOTES.lastRound;
      return;
    }
    pass.history.push(...askBackMessages(pass, text));
    const answer = await requestBrief(
      request,
      { terminalSessionId: sessionId(), request: pass.request, history: [...pass.history] },
      briefOptions,
    );
    if (state.pass !== pass) return;
    if (answer?.reason === 'usage_exhausted') {
      state.note = refusalNote(answer);
      return;
    }
    if (!answer?.brief) {
      state.note = NOTES.askUnanswered;
      return;
    }
    mergeBrief(pass, answer.brief);
    state.note = pass.round >= BRIEF_LIMITS.rounds ? NOTES.lastRound : null;
  }

  // Text typed into the answer box for the question on screen.
  async function answerTyped(questionId, text) {
    if (!state.pass) return;
    if (looksLikeAskBack(text)) await askBack(text);
    else typeAnswer(state.pass, questionId, text);
  }

  return { submit, build, buildAsTyped, close, sessionChanged, askBack, answerTyped };
}
