import { describe, expect, it } from 'vitest';
import { activityRows, agentBadge, commandShortForm, runSummaries } from '@desktop/agents/activity-views.js';

describe('activity rows', () => {
  it.each([
    [{ type: 'write_blocked', path: 'a.js', gate: { refusals: ['x', 'y'] } }, 'held', 'Write held: a.js', 'x, y'],
    [{ type: 'write_blocked' }, 'held', 'Write held: a file', 'blocking findings'],
    [{ type: 'command_blocked', command: `rm ${'x'.repeat(100)}` }, 'held', 'Command held', `blocking findings · rm ${'x'.repeat(77)}`],
    [{ type: 'write_applied', path: 'b.js', diff: { lines_added: 3 } }, 'ok', 'Write applied: b.js', '+3 \u22120'],
    [{ type: 'plan_blocked', refusal: 'r', gate: { refusals: [] } }, 'held', 'Plan held', 'r · blocking findings'],
    [{ type: 'plan_blocked', refusal: 'r' }, 'held', 'Plan held', 'r'],
    [{ type: 'plan_blocked', gate: { refusals: ['g'] } }, 'held', 'Plan held', 'g'],
    [{ type: 'agent_error', detail: 'd'.repeat(130) }, 'error', 'Run stopped', `agent_error · ${'d'.repeat(120)}`],
    [{ type: 'agent_error', refusal: 'agent_step_limit_reached' }, 'error', 'Run stopped', 'agent_step_limit_reached'],
    [{ type: 'run_held', kind: 'command', command: '\n  npm publish  \nmore', refusals: ['a', 'b'] }, 'held', 'Waiting on you: npm publish', 'a, b'],
    [{ type: 'run_held', kind: 'command', command: '   ' }, 'held', 'Waiting on you: a command', ''],
    [{ type: 'run_held', path: 'c.js' }, 'held', 'Waiting on you: c.js', ''],
    [{ type: 'run_held' }, 'held', 'Waiting on you: a write', ''],
    [{ type: 'run_hold_updated', refusals: ['z'] }, 'held', 'A held write changed', 'z'],
    [{ type: 'run_resumed', action: 'dismiss_with_reason' }, 'info', 'Resumed after your decision', 'dismiss with reason'],
    [{ type: 'run_started' }, 'info', 'Run started', ''],
    [{ type: 'run_finished' }, 'info', 'Run finished', ''],
  ])('%j', (event, tone, label, detail) => {
    expect(activityRows([{ run_id: 'r', ...event }])).toMatchObject([{ tone, label, detail }]);
  });

  it('drops events without a row and keeps 30, newest first', () => {
    const events = [{ type: 'final_response', run_id: 'r' }, ...Array.from({ length: 40 }, (_, i) => ({ type: 'run_started', run_id: `r${i}` }))];
    const rows = activityRows(events);
    expect(rows.length).toBe(30);
    expect(rows[0].key).toBe('run_started||r39|||');
  });

  it('cuts a long command line to 80 characters', () => {
    expect(commandShortForm('y'.repeat(90))).toBe(`${'y'.repeat(80)}…`);
  });
});

describe('run summaries', () => {
  it('follows each run and orders held, running, stopped, done', () => {
    const runs = runSummaries([
      { type: 'final_response', run_id: 'only_answer', at: '1' },
      { type: 'run_started', run_id: 'done', at: '1' },
      { type: 'write_applied', run_id: 'done', path: 'src/a.js', at: '2' },
      { type: 'run_finished', run_id: 'done', at: '3' },
      { type: 'run_started', run_id: 'held', at: '1' },
      { type: 'write_applied', run_id: 'held', path: 'src/b.js', at: '2' },
      { type: 'run_held', run_id: 'held', kind: 'command', at: '3' },
      { type: 'run_started', run_id: 'old_running', at: '1' },
      { type: 'run_started', run_id: 'running', at: '1' },
      { type: 'run_held', run_id: 'running', path: 'x/y.js', at: '2' },
      { type: 'run_resumed', run_id: 'running', at: '4' },
      { type: 'final_response', run_id: 'running', at: '5' },
      { type: 'agent_error', run_id: 'stopped', at: '1' },
      { type: 'plan_blocked', run_id: 'planned', at: '2' },
      { type: 'run_finished', run_id: 'planned', ok: false, refusal: 'agent_plan_blocked', at: '2' },
      { type: 'run_started', run_id: 'failed', at: '0' },
      { type: 'run_finished', run_id: 'failed', ok: false, refusal: 'agent_model_call_failed', at: '0' },
      { type: 'run_started', run_id: 'aborted', at: '1' },
      { type: 'run_held', run_id: 'aborted', path: 'a.js', at: '1' },
      { type: 'run_finished', run_id: 'aborted', ok: false, refusal: 'agent_run_aborted', at: '1' },
    ]);
    expect(runs.map((r) => [r.runId, r.status, r.now, r.written, r.held, r.lastAt])).toEqual([
      ['held', 'held', 'Waiting on you: a command', 1, 1, '3'],
      ['running', 'running', 'Resumed after your decision', 0, 1, '5'],
      ['old_running', 'running', 'Starting', 0, 0, '1'],
      ['planned', 'stopped', 'Plan held by the gate', 0, 0, '2'],
      ['stopped', 'stopped', 'Stopped with an error', 0, 0, '1'],
      ['aborted', 'stopped', 'Stopped', 0, 1, '1'],
      ['failed', 'stopped', 'Stopped with an error', 0, 0, '0'],
      ['done', 'done', 'Finished', 1, 0, '3'],
    ]);
    expect(agentBadge(runs)).toEqual({ count: 1, waiting: true });
    expect(agentBadge(runs.slice(1))).toEqual({ count: 2, waiting: false });
    expect(agentBadge([])).toEqual({ count: 0, waiting: false });
  });

  it('shows at most 8 runs', () => {
    expect(runSummaries(Array.from({ length: 12 }, (_, i) => ({ type: 'run_started', run_id: `r${i}` }))).length).toBe(8);
  });
});
