import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHANGE_COURSE_NOTE, refusedNote, unansweredNote } from '@/pages/terminal/turns.js';
import { CHECKS_REFRESH_MS, useTerminal } from '@/pages/terminal/terminal-state.js';
import { UNDISPLAYABLE_DRAFT } from '@/pages/terminal/drafts/display-items.js';

const session = (id, repo, head = null) => ({
  id, repo_full_name: repo, working_branch: `corvantine/${id}`, default_branch: 'main', head_sha: head, created_at: '2026-03-01T09:00:00Z',
  updated_at: id === 'a' ? '2026-03-02T00:00:00Z' : '2026-03-01T00:00:00Z',
});
const PLAN = { steps: [{ id: 's1', text: 'Add the model' }, { id: 's2', text: 'Add the page' }, { id: 's3', text: 'Wire it' }] };
const httpError = (status, error) => Object.assign(new Error(`HTTP ${status}`), { status, data: { error } });

// The remote service's terminal calls as the page makes them: sessions a and b, turns that stay
// open until the test answers them, runs whose events the test sets.
function fakeService({ conversations = {}, checks = () => [] } = {}) {
  const calls = [];
  const turns = [];
  const runs = new Map();
  const heads = { a: 'a'.repeat(40), b: 'b'.repeat(40) };
  const api = vi.fn(async (path, options = {}) => {
    const method = options.method ?? 'GET';
    calls.push({ path, method, body: options.body });
    if (path === '/api/terminal/sessions') return { sessions: [session('a', 'acme/a', heads.a), session('b', 'acme/b', heads.b)] };
    if (path === '/api/terminal/verdicts') return { verdicts: [] };
    if (path === '/api/terminal/counsel-waits') return { waits: [] };
    const inSession = /^\/api\/terminal\/sessions\/([^/]+)\/(conversation|checks)$/.exec(path);
    if (inSession) return inSession[2] === 'checks' ? { checks: checks(inSession[1]) } : { items: conversations[inSession[1]] ?? [] };
    if (path === '/api/terminal/turns') {
      return new Promise((resolve, reject) => turns.push({ ...options.body, resolve, reject }));
    }
    const inRun = /^\/api\/terminal\/runs\/([^/]+)\/(events|stop)$/.exec(path);
    if (inRun) {
      const run = runs.get(decodeURIComponent(inRun[1]));
      if (!run) throw httpError(404, 'terminal_run_not_found');
      if (inRun[2] === 'stop') {
        run.stops += 1;
        return { ok: true };
      }
      return { events: run.events, next_since: run.events.length, run: { status: run.status } };
    }
    throw httpError(404, 'not_found');
  });
  // A run the service knows, with its plan set and its first step applied.
  const started = (id) => {
    const run = { events: [{ seq: 0, type: 'plan_set', payload: PLAN }, { seq: 1, type: 'change_applied', payload: { step: 's1' } }, { seq: 2, type: 'step_started', payload: { step: 's2' } }], status: 'running', stops: 0 };
    runs.set(id, run);
    return run;
  };
  return { api, calls, turns, runs, heads, started };
}

const kinds = (terminal) => terminal.items.value.map((item) => item.kind);
const texts = (terminal, kind) => terminal.items.value.filter((item) => item.kind === kind).map((item) => item.text);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('answers land in the session they belong to', () => {
  it('keeps a turn answered after a switch in its own session, with its head', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    expect(terminal.sessionId.value).toBe('a');
    await terminal.submit('Add the prize page', { skip: true });
    await settle();
    const [turn] = service.turns;
    expect(turn).toMatchObject({ sessionId: 'a', text: 'Add the prize page' });

    await terminal.selectSession('b');
    const verdict = { available: true, gate: { decision: 'escalate', ruleId: 'PAY-7', reason: 'cash' }, droviking_id: 'dv-1' };
    const checksOf = (id) => service.calls.filter((c) => c.path === `/api/terminal/sessions/${id}/checks`).length;
    const bChecks = checksOf('b');
    service.heads.a = 'c'.repeat(40);
    turn.resolve({ reply: { content: 'Done in a.' }, verdict, run: { status: 'finished' }, session: { pushed: true, head_sha: 'c'.repeat(40) } });
    await settle();
    expect(kinds(terminal)).toEqual([]);
    expect(checksOf('b')).toBe(bChecks);
    expect(terminal.sessions.value.find((s) => s.id === 'b').raw.head_sha).toBe('b'.repeat(40));
    expect(terminal.source().supplies).toContain('on commit bbbbbbb');

    await terminal.selectSession('a');
    expect(kinds(terminal)).toEqual(['user', 'notice', 'run', 'agent', 'gate']);
    expect(texts(terminal, 'agent')).toEqual(['Done in a.']);
    expect(terminal.sessions.value.find((s) => s.id === 'a').raw.head_sha).toBe('c'.repeat(40));
    // The session's record is read once; what its turns added stays with it.
    expect(service.calls.filter((c) => c.path.endsWith('/a/conversation'))).toHaveLength(1);
    terminal.dispose();
  });

  it('keeps following a run in another session, where it can still be stopped', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Build it', { skip: true });
    service.started(service.turns[0].runId);
    await terminal.selectSession('b');
    await vi.advanceTimersByTimeAsync(3000);
    const run = terminal.runs.runs.get(service.turns[0].runId);
    expect(run).toMatchObject({ seen: true, following: true, conversation: 'session:a' });
    await terminal.selectSession('a');
    expect(terminal.activeRun()).toBe(run);
    expect(terminal.runs.canStop(run)).toBe(true);
    terminal.dispose();
  });
});

describe('a message while a run goes on changes its course', () => {
  it('stops the run, then sends the message with the rest of its plan; both runs stay shown', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Build the prize draw', { skip: true });
    const first = service.started(service.turns[0].runId);
    await vi.advanceTimersByTimeAsync(1000);

    // A request that would get a planning pass is not planned: it goes with the run's plan.
    await terminal.submit('Make the draw weekly, for adults only');
    expect(service.calls.some((c) => c.path === '/api/terminal/brief')).toBe(false);
    expect(service.turns).toHaveLength(1);
    expect(first.stops).toBe(1);
    const changes = () => texts(terminal, 'notice').filter((text) => text === CHANGE_COURSE_NOTE).length;
    expect(changes()).toBe(1);
    await terminal.submit('And call it the Friday draw', { skip: true });
    expect([service.turns.length, first.stops, changes()]).toEqual([1, 1, 1]);

    first.events.push({ seq: 3, type: 'stop_requested', payload: {} }, { seq: 4, type: 'stopped', payload: { applied: 1, pushed: false } });
    first.status = 'stopped';
    service.turns[0].resolve({ reply: { content: '' }, run: { status: 'stopped', applied: 1 }, session: { pushed: false } });
    await settle();
    expect(service.turns).toHaveLength(2);
    expect(service.turns[1].text).toBe(
      'Carry on with the rest of the plan, changed as I say below:\n1. Add the page\n2. Wire it\n\nMake the draw weekly, for adults only\n\nAnd call it the Friday draw',
    );
    const cards = terminal.items.value.filter((item) => item.kind === 'run').map((item) => item.run);
    expect(cards.map((r) => r.status)).toEqual(['stopped', 'running']);
    service.started(service.turns[1].runId);
    await vi.advanceTimersByTimeAsync(1000);
    expect(terminal.runs.canStop(cards[1])).toBe(true);
    expect(terminal.activeRun()).toBe(cards[1]);
    terminal.dispose();
  });

  it('sends the message alone when nothing of the plan is left', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Build', { skip: true });
    const run = service.started(service.turns[0].runId);
    await vi.advanceTimersByTimeAsync(1000);
    await terminal.submit('Then add tests', { skip: true });
    run.events.push(...['s2', 's3'].map((step, i) => ({ seq: 3 + i, type: 'change_applied', payload: { step } })));
    service.turns[0].resolve({ run: { status: 'finished' }, session: { pushed: true } });
    await settle();
    expect(service.turns.map((t) => t.text)).toEqual(['Build', 'Then add tests']);
    terminal.dispose();
  });
});

describe('a turn whose request fails', () => {
  it('keeps a run that got no answer shown, followed and stoppable, and says what is known', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Build', { skip: true });
    service.turns[0].reject(new Error('network_error'));
    await settle();
    const run = terminal.items.value.find((item) => item.kind === 'run').run;
    expect(texts(terminal, 'notice').at(-1)).toBe(unansweredNote('network_error', false));
    expect(run).toMatchObject({ following: true, returned: false });

    service.started(run.id);
    await vi.advanceTimersByTimeAsync(8000);
    expect(terminal.runs.canStop(run)).toBe(true);
    await terminal.runs.stop(run.id);
    expect(service.runs.get(run.id).stops).toBe(1);
    terminal.dispose();
  });

  it('drops the run of a turn the service refused and stops asking about it', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Build', { skip: true });
    service.turns[0].reject(httpError(400, 'terminal_text_invalid'));
    await settle();
    expect(kinds(terminal)).toEqual(['user', 'notice', 'notice']);
    expect(texts(terminal, 'notice').at(-1)).toBe(refusedNote('terminal_text_invalid'));
    const polls = service.calls.filter((c) => c.path.endsWith('/events')).length;
    await vi.advanceTimersByTimeAsync(60000);
    expect(service.calls.filter((c) => c.path.endsWith('/events')).length).toBe(polls);
    terminal.dispose();
  });
});

describe('malformed items', () => {
  const malformedTool = { type: 'tool', tool: 'write_file', input: { tool: 'edit_file', path: 'x.ts', content: 'x' }, output: 'ok' };

  it('keeps the session list and the rest of the conversation', async () => {
    const service = fakeService({ conversations: { a: [{ type: 'message', content: 'Hello' }, malformedTool] } });
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    expect(terminal.sessionsState.value).toBe('ready');
    expect(kinds(terminal)).toEqual(['agent', 'diff']);
    terminal.dispose();
  });

  it('keeps the verdict card of an answer with an item it cannot read', async () => {
    const service = fakeService();
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    await terminal.submit('Pay out cash', { skip: true });
    service.turns[0].resolve({
      items: [{ type: 'draft', get input() { throw new TypeError('unreadable'); } }, malformedTool],
      verdict: { available: true, gate: { decision: 'deny' } },
      session: { pushed: false },
    });
    await settle();
    expect(kinds(terminal)).toEqual(['user', 'notice', 'notice', 'diff', 'gate']);
    expect(texts(terminal, 'notice').at(-1)).toBe(UNDISPLAYABLE_DRAFT);
    terminal.dispose();
  });
});

describe('pathways, proposals and checks', () => {
  const escalated = {
    available: true,
    gate: { decision: 'escalate', ruleId: 'PAY-7' },
    droviking_id: 'dv-1',
    pathways: { options: [{ id: 'sweeps', label: 'Sweepstakes' }], recommendedId: 'sweeps' },
  };

  it('takes a pathway while a turn is open and shows whether the finding cleared', async () => {
    const service = fakeService();
    const take = vi.fn(async () => ({ ok: true, recheck: { ruleId: 'PAY-7', outcome: 'cleared' } }));
    const api = (path, options) => (path === '/api/terminal/pathways/take' ? take(path, options) : service.api(path, options));
    const terminal = useTerminal({ api });
    await terminal.loadSessions();
    await terminal.submit('Pay out cash', { skip: true });
    service.turns[0].resolve({ verdict: escalated, session: { pushed: false } });
    await settle();
    await terminal.submit('Meanwhile add a banner', { skip: true });
    expect(terminal.taking.value).toBe(false);
    const gate = terminal.items.value.find((item) => item.kind === 'gate');
    const taking = terminal.takeOption(gate, 'sweeps');
    expect(terminal.taking.value).toBe(true);
    expect(await taking).toBe(true);
    const sentence = 'Finding PAY-7 cleared: the drovik pack re-scanned the changes this pathway made and no longer finds it.';
    expect(terminal.items.value.find((item) => item.kind === 'gate')).toMatchObject({ taken: 'sweeps', recheck: sentence });
    expect(texts(terminal, 'notice').at(-1)).toBe(`Pathway taken: Sweepstakes. ${sentence}`);
    expect(take).toHaveBeenCalledWith('/api/terminal/pathways/take', { method: 'POST', body: { drovikingId: 'dv-1', optionId: 'sweeps' } });
    terminal.dispose();
  });

  it.each([
    ['approves', 'approved', { proposal: { id: 'p1', status: 'approved' } }, 'Improvement approved — it may be built now', null],
    ['declines', 'declined', { proposal: { id: 'p1', status: 'declined' } }, 'Improvement declined — it will not be built', null],
    ['keeps the status the service refused to change', 'approved', null, 'Improvement proposed — awaits your approval', 'The proposal was not changed. terminal_proposal_decided'],
  ])('%s a proposal', async (_, status, answer, text, note) => {
    const service = fakeService();
    const decide = vi.fn(async () => {
      if (!answer) throw httpError(409, 'terminal_proposal_decided');
      return answer;
    });
    const api = (path, options) => (path.startsWith('/api/terminal/proposals/') ? decide(path, options) : service.api(path, options));
    const terminal = useTerminal({ api });
    await terminal.loadSessions();
    await terminal.submit('Improve', { skip: true });
    service.turns[0].resolve({ proposals: [{ id: 'p1', title: 'Cache the lobby', status: 'proposed' }], session: { pushed: false } });
    await settle();
    await terminal.decideProposal(terminal.items.value.find((item) => item.kind === 'proposal'), status);
    expect(decide).toHaveBeenCalledWith('/api/terminal/proposals/p1', { method: 'POST', body: { status } });
    expect(terminal.items.value.find((item) => item.kind === 'proposal')).toMatchObject({ text, deciding: null });
    expect(texts(terminal, 'notice').filter((t) => t.startsWith('The proposal'))).toEqual(note ? [note] : []);
    terminal.dispose();
  });

  it('reads the checks again while a deployment preview is still building, then stops', async () => {
    let building = true;
    const checks = () => [{ name: 'Vercel', url: 'https://a-git.vercel.app', status: building ? 'in_progress' : 'completed', conclusion: building ? null : 'success' }];
    const service = fakeService({ checks });
    const terminal = useTerminal({ api: service.api });
    await terminal.loadSessions();
    const reads = () => service.calls.filter((c) => c.path.endsWith('/a/checks')).length;
    expect(reads()).toBe(1);
    expect(terminal.source().supplies).toContain('still building');
    await vi.advanceTimersByTimeAsync(CHECKS_REFRESH_MS);
    expect(reads()).toBe(2);
    building = false;
    await vi.advanceTimersByTimeAsync(CHECKS_REFRESH_MS);
    expect(reads()).toBe(3);
    expect(terminal.source().supplies).toBe('Vercel — a deployment check on commit aaaaaaa (success).');
    await vi.advanceTimersByTimeAsync(CHECKS_REFRESH_MS * 4);
    expect(reads()).toBe(3);
    terminal.dispose();
  });
});
