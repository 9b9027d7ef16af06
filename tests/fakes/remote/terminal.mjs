// The remote service's terminal endpoints, as a route module of the fake remote service: building
// sessions with their verdicts and deployment checks, planning briefs, turns that start scripted
// runs, run events with `since`, stop requests, counsel waits, pathway options with the re-check
// that follows taking one, improvement proposals and the sign-off ledger. It enforces what the
// real service does: a Bearer token on every call, JSON bodies of the right shape, known
// sessions, runs and proposals, one ending per run, one decision per proposal.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const COMMAND_MAX = 20000;
const BODY_MAX = 1 << 20;

function send(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}
const fail = (res, status, error) => send(res, status, { error });

// `raw`: the request's body as the server read it.
function readJson(req, raw) {
  if (!(req.headers['content-type'] ?? '').startsWith('application/json')) return { error: 'content_type_not_json' };
  if (raw.length > BODY_MAX) return { error: 'body_too_large' };
  try {
    const value = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? { value } : { error: 'body_not_object' };
  } catch {
    return { error: 'body_not_json' };
  }
}

// A default scripted turn: a three-step plan, each step started and applied, finished and pushed.
export const DEFAULT_SCRIPT = {
  plan: [
    { id: 's1', text: 'Read the project' },
    { id: 's2', text: 'Write the change' },
    { id: 's3', text: 'Push the branch' },
  ],
  events: [['step_started', 's1'], ['change_applied', 's1'], ['step_started', 's2'], ['change_applied', 's2'], ['step_started', 's3'], ['change_applied', 's3']],
  end: { type: 'finished', pushed: true },
  tickMs: 300,
  reply: 'Done: the change is on the branch.',
};

export function createTerminalRoutes({ now = () => new Date() } = {}) {
  const state = {
    sessions: [],
    verdicts: [],
    checks: {},
    conversations: {},
    drafts: {},
    waits: [],
    ledger: {},
    runs: new Map(),
    turns: [],
    briefs: [],
    stops: [],
    taken: [],
    // Escalated verdicts by droviking id, whose pathway options can be taken.
    escalations: new Map(),
    // Improvement proposals by id, and the decisions the page sent.
    proposals: new Map(),
    proposalDecisions: [],
    // Per request text: a run script, or { verdict } for a turn the gate escalates.
    scriptFor: () => DEFAULT_SCRIPT,
    briefFor: () => ({ reason: 'not_needed' }),
    // The re-check after a pathway was taken ({ ruleId, outcome, reason }), or null.
    recheckFor: () => null,
  };

  const sessionOf = (id) => state.sessions.find((s) => s.id === id);

  function runView(run) {
    return { status: run.status, events_incomplete: false, cancel_requested: run.cancelRequested };
  }

  function emit(run, type, payload = {}) {
    run.events.push({ seq: run.events.length, type, payload, at: now().toISOString() });
  }

  function end(run, type, payload) {
    if (run.status !== 'running') return;
    emit(run, type, payload);
    run.status = type;
    clearTimeout(run.timer);
    const session = sessionOf(run.sessionId);
    if (payload.pushed && session) {
      session.head_sha = (session.head_sha ?? '0'.repeat(40)).replace(/^./, (c) => ((parseInt(c, 16) + 1) % 16).toString(16));
      session.updated_at = now().toISOString();
    }
    for (const resolve of run.waiters.splice(0)) resolve();
  }

  function advance(run) {
    if (run.status !== 'running') return;
    const next = run.script.events[run.cursor++];
    if (next) {
      emit(run, next[0], { step: next[1] });
      if (next[0] === 'change_applied') run.applied += 1;
    } else if (run.script.end.type !== 'wait') {
      const { type, pushed = false } = run.script.end;
      end(run, type, type === 'failed' ? { discarded: run.applied } : { pushed, applied: run.applied, head_sha: 'f'.repeat(40) });
      return;
    } else return;
    run.timer = setTimeout(() => advance(run), run.script.tickMs);
  }

  function startRun(id, sessionId, script) {
    const run = { id, sessionId, script, events: [], cursor: 0, applied: 0, status: 'running', cancelRequested: false, waiters: [], timer: null };
    state.runs.set(id, run);
    emit(run, 'run_started');
    emit(run, 'plan_set', { steps: script.plan });
    run.timer = setTimeout(() => advance(run), script.tickMs);
    return run;
  }

  async function turn(req, res, raw) {
    const { value, error } = readJson(req, raw);
    if (error) return fail(res, 400, error);
    const { sessionId, runId, text } = value;
    if (!sessionOf(sessionId)) return fail(res, 404, 'terminal_session_not_found');
    if (typeof runId !== 'string' || !UUID.test(runId)) return fail(res, 400, 'terminal_run_id_invalid');
    if (state.runs.has(runId)) return fail(res, 409, 'terminal_run_exists');
    if (typeof text !== 'string' || text.trim() === '' || text.length > COMMAND_MAX) return fail(res, 400, 'terminal_text_invalid');
    state.turns.push({ sessionId, runId, text });
    const script = state.scriptFor(text) ?? DEFAULT_SCRIPT;
    if (script.verdict) {
      state.escalations.set(script.verdict.droviking_id, script.verdict);
      state.verdicts.push({ id: `v-${state.verdicts.length + 1}`, session_id: sessionId, gate_decision: script.verdict.gate.decision, command: text, created_at: now().toISOString(), gate_rule_id: script.verdict.gate.ruleId ?? null });
      return send(res, 200, { reply: null, verdict: script.verdict, session: { pushed: false } });
    }
    const run = startRun(runId, sessionId, script);
    await new Promise((resolve) => run.waiters.push(resolve));
    const session = sessionOf(sessionId);
    const proposals = (script.proposals ?? []).map((p) => ({ ...p, status: 'proposed' }));
    for (const proposal of proposals) state.proposals.set(proposal.id, { ...proposal, session_id: sessionId });
    return send(res, 200, {
      reply: { content: run.status === 'finished' ? script.reply : '' },
      items: script.items ?? [],
      proposals,
      run: { id: run.id, status: run.status, applied: run.applied, events_incomplete: false },
      session: { pushed: run.status === 'finished' && script.end.pushed === true, head_sha: session.head_sha },
    });
  }

  function events(res, run, url) {
    const raw = url.searchParams.get('since');
    if (raw === null || !/^\d{1,9}$/.test(raw)) return fail(res, 400, 'terminal_since_invalid');
    const since = Number(raw);
    return send(res, 200, { events: run.events.filter((e) => e.seq >= since), next_since: run.events.length, run: runView(run) });
  }

  function stop(res, run) {
    state.stops.push(run.id);
    if (run.status !== 'running') return fail(res, 409, `terminal_run_already_ended: the run ${run.status}`);
    if (!run.cancelRequested) {
      run.cancelRequested = true;
      emit(run, 'stop_requested');
      clearTimeout(run.timer);
      run.timer = setTimeout(() => end(run, 'stopped', { applied: run.applied, pushed: false }), run.script.tickMs);
    }
    return send(res, 200, { ok: true });
  }

  async function brief(req, res, raw) {
    const { value, error } = readJson(req, raw);
    if (error) return fail(res, 400, error);
    if (!sessionOf(value.terminalSessionId)) return fail(res, 404, 'terminal_session_not_found');
    if (typeof value.request !== 'string' || value.request.length === 0 || value.request.length > COMMAND_MAX) {
      return fail(res, 400, 'terminal_brief_request_invalid');
    }
    const history = value.history ?? [];
    const historyOk = Array.isArray(history) && history.every((m) => ['assistant', 'user'].includes(m?.role) && typeof m.content === 'string');
    if (!historyOk) return fail(res, 400, 'terminal_brief_history_invalid');
    state.briefs.push(value);
    const answer = await state.briefFor(value);
    return send(res, 200, answer);
  }

  function take(req, res, raw) {
    const { value, error } = readJson(req, raw);
    if (error) return fail(res, 400, error);
    const record = state.escalations.get(value.drovikingId);
    const options = record?.pathways?.options ?? [];
    if (!record) return fail(res, 404, 'terminal_droviking_not_found');
    if (!options.some((o) => o.id === value.optionId)) return fail(res, 400, 'terminal_option_unknown');
    state.taken.push({ drovikingId: value.drovikingId, optionId: value.optionId });
    return send(res, 200, { ok: true, chosen: value.optionId, recheck: state.recheckFor(value.drovikingId, value.optionId) });
  }

  // A proposal is approved or declined once, while it is still proposed.
  function decideProposal(req, res, raw, id) {
    const { value, error } = readJson(req, raw);
    if (error) return fail(res, 400, error);
    const proposal = state.proposals.get(id);
    if (!proposal) return fail(res, 404, 'terminal_proposal_not_found');
    if (!['approved', 'declined'].includes(value.status)) return fail(res, 400, 'terminal_proposal_status_invalid');
    if (proposal.status !== 'proposed') return fail(res, 409, `terminal_proposal_decided: it is ${proposal.status}`);
    proposal.status = value.status;
    state.proposalDecisions.push({ id, status: value.status });
    return send(res, 200, { ok: true, proposal: { id, status: proposal.status } });
  }

  // Ends a run that waits (a script ending "wait") as finished and pushed, as the agent would.
  function finishRun(id) {
    const run = state.runs.get(id);
    if (run) end(run, 'finished', { pushed: true, applied: run.applied, head_sha: 'f'.repeat(40) });
  }

  // Gives true when it answered the request; `body` is the request's body as text.
  async function handle(req, res, url, body) {
    if (!url.pathname.startsWith('/api/terminal/')) return false;
    if (!/^Bearer \S+$/.test(req.headers.authorization ?? '')) {
      fail(res, 401, 'unauthorized');
      return true;
    }
    const path = url.pathname.slice('/api/terminal/'.length).split('/').map(decodeURIComponent);
    const sessionId = url.searchParams.get('sessionId');
    const route = `${req.method} ${path[0]}`;
    if (route === 'GET sessions' && path.length === 1) send(res, 200, { sessions: state.sessions });
    else if (route === 'GET verdicts') send(res, 200, { verdicts: state.verdicts.filter((v) => !sessionId || v.session_id === sessionId) });
    else if (route === 'GET sessions' && path[2] === 'checks') {
      if (!sessionOf(path[1])) fail(res, 404, 'terminal_session_not_found');
      else send(res, 200, { checks: state.checks[path[1]] ?? [] });
    } else if (route === 'GET sessions' && path[2] === 'conversation') {
      if (!sessionOf(path[1])) fail(res, 404, 'terminal_session_not_found');
      else send(res, 200, { items: state.conversations[path[1]] ?? [] });
    } else if (route === 'GET drafts') {
      const draft = state.drafts[path[1]];
      if (draft) send(res, 200, { draft });
      else fail(res, 404, 'terminal_draft_not_found');
    } else if (route === 'POST brief') await brief(req, res, body);
    else if (route === 'POST turns') await turn(req, res, body);
    else if (path[0] === 'runs' && path.length === 3) {
      const run = state.runs.get(path[1]);
      if (!run) fail(res, 404, 'terminal_run_not_found');
      else if (req.method === 'GET' && path[2] === 'events') events(res, run, url);
      else if (req.method === 'POST' && path[2] === 'stop') stop(res, run);
      else fail(res, 405, 'method_not_allowed');
    } else if (route === 'GET counsel-waits') send(res, 200, { waits: state.waits.filter((w) => !sessionId || w.session_id === sessionId) });
    else if (route === 'GET signoff-ledger') send(res, 200, { ledger: state.ledger });
    else if (route === 'POST pathways' && path[1] === 'take') take(req, res, body);
    else if (route === 'POST proposals' && path.length === 2) decideProposal(req, res, body, path[1]);
    else fail(res, 404, 'not_found');
    return true;
  }

  // Ends every open turn so the server can close.
  function dispose() {
    for (const run of state.runs.values()) {
      clearTimeout(run.timer);
      for (const resolve of run.waiters.splice(0)) resolve();
    }
  }

  state.finishRun = finishRun;
  return { state, handle, dispose };
}

// The route module: its state stays on the shared context, where the server hands it to tests.
export function terminalRoutes(ctx) {
  ctx.terminal = createTerminalRoutes({ now: () => new Date(ctx.now()) });
  return ctx.terminal.handle;
}
