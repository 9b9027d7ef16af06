// The terminal page's state: the sessions and their verdicts, the conversations (a session's or a
// folder's on this computer), the planning pass, turns and their runs, pathways and proposals,
// counsel waits and the preview pane's source.
import { computed, reactive, ref } from 'vue';
import { CHOOSE_FOLDER, NO_FOLDER } from '@desktop/agents/local-run.js';
import { request } from '@/net/request.js';
import { NO_CONVERSATION, createConversations, localKey, sessionKey } from './conversations.js';
import { anyWaiting, COUNSEL_REFRESH_MS, readCounselWaits } from './progress/counsel-waits.js';
import { displayItems } from './drafts/display-items.js';
import { createPlanner } from './planning/planning-flow.js';
import { paneSource, sessionRows, stillBuilding } from './preview/preview.js';
import { recheckSentence, withProposalStatus } from './drafts/verdicts.js';
import { createTurns } from './turns.js';

export const NO_SESSION_NOTE = 'No session is open, so this did not go to the agent. Pick a session under Sessions and send it again.';
// While a deployment check of the open session's commit is still building, its checks are read
// again this often.
export const CHECKS_REFRESH_MS = 15000;

const errorText = (error) => {
  const code = error?.data?.error;
  return typeof code === 'string' && code ? code : String(error?.message ?? error);
};

// `local`, where requests can run on this computer: `available()`, `lastFolder()` (the name of the
// folder used last, or null), `chooseFolder()` (a picked folder's name, or null) and
// `run(name, message, sink)`, whose lines go to `sink.add(kind, fields)`.
export function useTerminal({ api = request, local = null } = {}) {
  const sessions = ref([]);
  const sessionsState = ref('loading');
  const conversations = createConversations();
  const { current, items } = conversations;
  const sessionId = computed(() => current.value.sessionId);
  const localName = computed(() => current.value.localName);
  const checks = ref([]);
  const waits = ref([]);
  const taking = ref(false);
  const planning = reactive({ pass: null, fetching: false, note: null });
  const planner = createPlanner({ request: api, state: planning, sessionId: () => sessionId.value });
  const turns = createTurns({ api, conversations, makeState: reactive, errorText, onAnswer });
  let waitsTimer = null;
  let checksTimer = null;

  const notice = (text, extra = {}) => conversations.add(current.value, 'notice', { text, ...extra });
  const add = (kind, fields) => conversations.add(current.value, kind, fields);
  const sessionRow = (id) => sessions.value.find((s) => s.id === id) ?? null;
  const localAvailable = () => Boolean(local?.available());

  async function loadSessions() {
    try {
      const [{ sessions: list }, { verdicts }] = await Promise.all([api('/api/terminal/sessions'), api('/api/terminal/verdicts')]);
      const raw = new Map((Array.isArray(list) ? list : []).filter((s) => s && typeof s === 'object').map((s) => [s.id, s]));
      sessions.value = sessionRows(list, verdicts).map((row) => ({ ...row, raw: raw.get(row.id) }));
      sessionsState.value = 'ready';
    } catch (error) {
      sessionsState.value = `error:${errorText(error)}`;
    }
    if (conversations.currentKey.value !== NO_CONVERSATION) return;
    if (sessions.value.length > 0) await selectSession(sessions.value[0].id);
    else if (localAvailable() && local.lastFolder()) await openLocal(local.lastFolder());
  }

  async function refreshWaits() {
    clearTimeout(waitsTimer);
    const id = sessionId.value;
    if (!id) return;
    const list = await readCounselWaits(api, id);
    if (id !== sessionId.value) return;
    waits.value = list;
    if (anyWaiting(list)) waitsTimer = setTimeout(refreshWaits, COUNSEL_REFRESH_MS);
  }

  const checksPath = (id) => `/api/terminal/sessions/${encodeURIComponent(id)}/checks`;

  function showChecks(conv, list) {
    clearTimeout(checksTimer);
    if (conv !== current.value) return;
    checks.value = Array.isArray(list) ? list : [];
    if (stillBuilding(checks.value)) checksTimer = setTimeout(() => refreshChecks(conv), CHECKS_REFRESH_MS);
  }

  async function refreshChecks(conv) {
    if (conv !== current.value) return;
    try {
      showChecks(conv, (await api(checksPath(conv.sessionId))).checks);
    } catch {
      showChecks(conv, checks.value);
    }
  }

  // A session's record is read the first time it is opened in this page; its items stay with it
  // from then on, with whatever its turns added while another conversation was open.
  async function loadSession(conv) {
    const path = `/api/terminal/sessions/${encodeURIComponent(conv.sessionId)}`;
    const first = !conv.loaded;
    conv.loaded = true;
    const [conversation, found] = await Promise.all([
      first ? api(`${path}/conversation`).catch(() => null) : null,
      api(`${path}/checks`).catch(() => ({ checks: [] })),
    ]);
    if (first && conversation === null) conv.loaded = false;
    if (first && conversation) conversations.addAll(conv, displayItems(conversation.items), { first: true });
    showChecks(conv, found.checks);
  }

  async function openConversation(key) {
    if (key === conversations.currentKey.value) return;
    conversations.currentKey.value = key;
    planner.sessionChanged();
    clearTimeout(checksTimer);
    clearTimeout(waitsTimer);
    checks.value = [];
    waits.value = [];
    const conv = current.value;
    if (!conv.sessionId) return;
    await loadSession(conv);
    if (conv === current.value) refreshWaits();
  }

  const selectSession = (id) => openConversation(sessionKey(id));
  const openLocal = (name) => openConversation(localKey(name));

  function source() {
    return paneSource(sessionRow(sessionId.value)?.raw ?? null, checks.value);
  }

  // An answer in a session: its new head goes to that session alone, and the preview's checks
  // are read again when that session is the one shown.
  function onAnswer(conv, answer) {
    const head = answer.session?.head_sha;
    const row = sessionRow(conv.sessionId);
    if (typeof head === 'string' && head && row?.raw) {
      row.raw.head_sha = head;
      refreshChecks(conv);
    }
    loadSessions();
  }

  const sink = (conv) => ({ add: (kind, fields) => conversations.add(conv, kind, fields) });

  // Without a conversation open, a request on this computer asks for its folder first and goes
  // to that folder's conversation.
  async function dispatch({ send, note }) {
    if (send === undefined) return false;
    if (conversations.currentKey.value === NO_CONVERSATION && localAvailable()) {
      const name = await local.chooseFolder();
      if (name) await openLocal(name);
    }
    const conv = current.value;
    conversations.add(conv, 'user', { text: send });
    if (note) conversations.add(conv, 'notice', { text: note });
    if (conv.sessionId) turns.dispatch(conv, send);
    else if (conv.localName) local.run(conv.localName, send, sink(conv));
    else if (localAvailable()) {
      conversations.add(conv, 'notice', { text: NO_FOLDER, action: { label: CHOOSE_FOLDER, run: () => dispatch({ send }) } });
    } else conversations.add(conv, 'notice', { text: NO_SESSION_NOTE });
    return true;
  }

  // Gives true when the text left the box (sent, or held by the planning sheet). A message while
  // the session's run goes on changes its course and gets no planning pass.
  async function submit(text, options = {}) {
    const conv = current.value;
    const kind = conv.sessionId && turns.activeRun(conv) ? 'queued' : 'typed';
    const result = await planner.submit(text, { ...options, kind });
    if (result.send === undefined) return planning.pass !== null;
    return dispatch(result);
  }

  // Taking a pathway has a busy state of its own: a turn going on elsewhere does not block it.
  async function takeOption(item, optionId) {
    const conv = current.value;
    const card = item.card;
    taking.value = true;
    try {
      const answer = await api('/api/terminal/pathways/take', { method: 'POST', body: { drovikingId: card.drovikingId, optionId } });
      const recheck = recheckSentence(answer?.recheck);
      conversations.replace(conv, item, { taken: optionId, recheck });
      const label = card.options.find((o) => o.id === optionId)?.label ?? optionId;
      conversations.add(conv, 'notice', { text: `Pathway taken: ${label}. ${recheck}` });
      return true;
    } catch (error) {
      conversations.add(conv, 'notice', { text: `The pathway was not taken. ${errorText(error)}` });
      return false;
    } finally {
      taking.value = false;
    }
  }

  // Approving or declining an improvement proposal; the card shows the status the service keeps.
  async function decideProposal(item, status) {
    const conv = current.value;
    const busy = conversations.replace(conv, item, { deciding: status });
    try {
      const answer = await api(`/api/terminal/proposals/${encodeURIComponent(item.proposalId)}`, { method: 'POST', body: { status } });
      conversations.replace(conv, busy, { ...withProposalStatus(item, answer?.proposal?.status ?? status), deciding: null });
    } catch (error) {
      conversations.replace(conv, busy, { deciding: null });
      conversations.add(conv, 'notice', { text: `The proposal was not changed. ${errorText(error)}` });
    }
  }

  // The run the stop shortcut stops: the shown conversation's run still going.
  const activeRun = () => (sessionId.value ? turns.activeRun(current.value) : null);

  function dispose() {
    turns.runs.dispose();
    clearTimeout(waitsTimer);
    clearTimeout(checksTimer);
  }

  return {
    sessions, sessionsState, sessionId, localName, items, checks, waits, taking, planning, planner, runs: turns.runs,
    loadSessions, selectSession, openLocal, source, submit, dispatch, takeOption, decideProposal, activeRun, notice, add, dispose,
  };
}
