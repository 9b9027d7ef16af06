// The terminal page's state: the sessions and their verdicts, the open session's conversation,
// the planning pass, the runs that turns start, counsel waits and the preview pane's source.
import { markRaw, reactive, ref, shallowRef } from 'vue';
import { request } from '@/net/request.js';
import { anyWaiting, COUNSEL_REFRESH_MS, readCounselWaits } from './progress/counsel-waits.js';
import { displayItems } from './drafts/display-items.js';
import { createPlanner } from './planning/planning-flow.js';
import { paneSource, sessionRows } from './preview/preview.js';
import { createRunFollower } from './progress/run-progress-follow.js';
import { proposalItems, verdictCard } from './drafts/verdicts.js';

export const NO_SESSION_NOTE = 'No session is open, so this did not go to the agent. Pick a session under Sessions and send it again.';
const errorText = (error) => {
  const code = error?.data?.error;
  return typeof code === 'string' && code ? code : String(error?.message ?? error);
};

// `runLocally(text)` starts the request as a run on this computer when no session is open; it
// gives false where no local run can start (no console), and the request then stays a notice.
export function useTerminal({ api = request, runLocally = () => false } = {}) {
  const sessions = ref([]);
  const sessionsState = ref('loading');
  const sessionId = ref(null);
  const items = shallowRef([]);
  const checks = ref([]);
  const waits = ref([]);
  const busy = ref(false);
  const planning = reactive({ pass: null, fetching: false, note: null });
  const runs = createRunFollower({ request: api, makeState: reactive });
  const planner = createPlanner({ request: api, state: planning, sessionId: () => sessionId.value });
  let nextId = 1;
  let waitsTimer = null;

  // Items are plain records: the list holds thousands, and only a run's state changes in place.
  const entry = (kind, fields, at = new Date()) => markRaw({ id: nextId++, kind, at, ...fields });
  function add(kind, fields) {
    const item = entry(kind, fields);
    items.value = [...items.value, item];
    return item;
  }
  function addAll(list) {
    const at = new Date();
    items.value = [...items.value, ...list.map((fields) => entry(fields.kind, fields, at))];
  }
  const notice = (text) => add('notice', { text });

  const currentSession = () => sessions.value.find((s) => s.id === sessionId.value) ?? null;

  async function loadSessions() {
    try {
      const [{ sessions: list }, { verdicts }] = await Promise.all([api('/api/terminal/sessions'), api('/api/terminal/verdicts')]);
      sessions.value = sessionRows(list, verdicts).map((row) => ({ ...row, raw: list.find((s) => s.id === row.id) }));
      sessionsState.value = 'ready';
      if (!sessionId.value && sessions.value.length > 0) await selectSession(sessions.value[0].id);
    } catch (error) {
      sessionsState.value = `error:${errorText(error)}`;
    }
  }

  async function refreshWaits() {
    clearTimeout(waitsTimer);
    const id = sessionId.value;
    const list = await readCounselWaits(api, id);
    if (id !== sessionId.value) return;
    waits.value = list;
    if (anyWaiting(list)) waitsTimer = setTimeout(refreshWaits, COUNSEL_REFRESH_MS);
  }

  async function selectSession(id) {
    if (id === sessionId.value) return;
    sessionId.value = id;
    planner.sessionChanged();
    runs.dispose();
    items.value = [];
    checks.value = [];
    const path = `/api/terminal/sessions/${encodeURIComponent(id)}`;
    const [conversation, found] = await Promise.all([
      api(`${path}/conversation`).catch(() => ({ items: [] })),
      api(`${path}/checks`).catch(() => ({ checks: [] })),
    ]);
    if (id !== sessionId.value) return;
    addAll(displayItems(conversation.items));
    checks.value = found.checks ?? [];
    refreshWaits();
  }

  function source() {
    return paneSource(currentSession()?.raw ?? null, checks.value);
  }

  async function turn(text) {
    const run = runs.start();
    add('run', { run });
    busy.value = true;
    let answer = null;
    try {
      answer = await api('/api/terminal/turns', { method: 'POST', body: { sessionId: sessionId.value, runId: run.id, text } });
    } catch (error) {
      notice(`The request did not reach the agent. ${errorText(error)}`);
    } finally {
      busy.value = false;
    }
    await runs.answered(run.id, answer);
    // A turn answered without a run (a verdict that held it, a failure) shows no empty plan.
    if (run.events.length === 0) items.value = items.value.filter((item) => item.run !== run);
    if (!answer) return;
    addAll(displayItems(answer.items));
    if (answer.reply?.content) add('agent', { text: answer.reply.content });
    if (answer.verdict) add('gate', { card: verdictCard(answer.verdict), taken: null });
    addAll(proposalItems(answer.proposals, answer.unrecorded_proposals));
    loadSessions();
    if (answer.session?.head_sha && currentSession()?.raw) {
      currentSession().raw.head_sha = answer.session.head_sha;
      api(`/api/terminal/sessions/${encodeURIComponent(sessionId.value)}/checks`)
        .then((found) => { checks.value = found.checks ?? []; })
        .catch(() => {});
    }
  }

  function dispatch({ send, note }) {
    if (send === undefined) return false;
    add('user', { text: send });
    if (note) notice(note);
    if (!sessionId.value) {
      if (!runLocally(send)) notice(NO_SESSION_NOTE);
      return true;
    }
    turn(send);
    return true;
  }

  // Gives true when the text left the box (sent, or held by the planning sheet).
  async function submit(text, options) {
    const result = await planner.submit(text, options);
    if (result.send === undefined) return planning.pass !== null;
    return dispatch(result);
  }

  async function takeOption(item, optionId) {
    const card = item.card;
    busy.value = true;
    try {
      await api('/api/terminal/pathways/take', { method: 'POST', body: { drovikingId: card.drovikingId, optionId } });
      const taken = markRaw({ ...item, taken: optionId });
      items.value = items.value.map((entry) => (entry.id === item.id ? taken : entry));
      const label = card.options.find((o) => o.id === optionId)?.label ?? optionId;
      notice(`Pathway taken: ${label}.`);
      return true;
    } catch (error) {
      notice(`The pathway was not taken. ${errorText(error)}`);
      return false;
    } finally {
      busy.value = false;
    }
  }

  function dispose() {
    runs.dispose();
    clearTimeout(waitsTimer);
  }

  return {
    sessions, sessionsState, sessionId, items, checks, waits, busy, planning, runs, planner,
    loadSessions, selectSession, source, submit, dispatch, takeOption, notice, add, dispose,
  };
}
