import { describe, expect, it, vi } from 'vitest';
import { changeView, flaggedLines } from '@desktop/agents/change-view.js';
import { buildCard, decisionBody, decisionHints, decisionProblem, hintFor, provenanceText, refusalText } from '@desktop/agents/review-card.js';
import { createSignoffLedger, useReviewCard } from '@desktop/agents/use-review-card.js';

const lines = (n, f = (i) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n');
const evidence = (path, line) => ({ evidence: [{ path, line, excerpt: 'x' }] });

describe('change view', () => {
  it('windows a diff 3 lines before the first change of a long file', () => {
    const before = lines(2000);
    const content = lines(2000, (i) => (i === 500 ? 'changed' : `line ${i}`));
    const view = changeView({ path: 'a.js', content, before, file_existed: true, findings: [] });
    expect([view.newFile, view.diff, view.total, view.added, view.removed, view.truncated, view.shown.length]).toEqual([false, true, 2000, 1, 1, true, 300]);
    expect(view.shown[0]).toMatchObject({ kind: 'context', n: 497, oldN: 497, newN: 497 });
    expect(view.shown.slice(3, 5)).toMatchObject([
      { kind: 'del', text: 'line 500', n: 500, oldN: 500 },
      { kind: 'add', text: 'changed', n: 500, newN: 500 },
    ]);
    expect(view.shown[4].oldN).toBeUndefined();
    expect(view.shown[3].newN).toBeUndefined();
  });

  it('matches lines in the middle block and flags only evidence of this file', () => {
    const before = ['a', 'b', 'c', 'd', 'e'].join('\n');
    const content = ['a', 'x', 'c', 'e', 'y'].join('\n');
    const findings = [evidence('src/a.js', 2), evidence('other.js', 4), { evidence: [{ path: 'src/a.js', line: 0 }] }];
    const view = changeView({ path: 'src/a.js', content, before, file_existed: true, findings });
    expect(view.shown.map((l) => `${l.kind}:${l.text}:${l.flagged ? 'F' : ''}`)).toEqual([
      'context:a:', 'del:b:', 'add:x:F', 'context:c:', 'del:d:', 'context:e:', 'add:y:',
    ]);
    expect([view.added, view.removed, view.truncated]).toEqual([2, 2, false]);
    expect([...flaggedLines(findings, 'src/a.js')]).toEqual([2]);
  });

  it('walks, numbers and windows the change exactly as the plain longest-common-subsequence table does', () => {
    // The reference: the whole table of common runs and every line of the view, built the obvious way.
    const reference = (oldLines, newLines, flagged) => {
      let head = 0;
      while (head < oldLines.length && head < newLines.length && oldLines[head] === newLines[head]) head++;
      let tail = 0;
      while (tail < oldLines.length - head && tail < newLines.length - head && oldLines.at(-1 - tail) === newLines.at(-1 - tail)) tail++;
      const a = oldLines.slice(head, oldLines.length - tail);
      const b = newLines.slice(head, newLines.length - tail);
      const t = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
      for (let i = a.length - 1; i >= 0; i--) {
        for (let j = b.length - 1; j >= 0; j--) t[i][j] = a[i] === b[j] ? t[i + 1][j + 1] + 1 : Math.max(t[i + 1][j], t[i][j + 1]);
      }
      const kinds = Array(head).fill('context');
      for (let i = 0, j = 0; i < a.length || j < b.length; ) {
        if (i < a.length && j < b.length && a[i] === b[j]) (kinds.push('context'), i++, j++);
        else if (i < a.length && (j >= b.length || t[i + 1][j] >= t[i][j + 1])) (kinds.push('del'), i++);
        else (kinds.push('add'), j++);
      }
      kinds.push(...Array(tail).fill('context'));
      let oldN = 0;
      let newN = 0;
      const all = kinds.map((kind) => {
        if (kind !== 'add') oldN++;
        if (kind !== 'del') newN++;
        return { kind, n: kind === 'del' ? oldN : newN, oldN: kind === 'add' ? undefined : oldN, newN: kind === 'del' ? undefined : newN, flagged: kind !== 'del' && flagged.includes(newN) };
      });
      const first = all.findIndex((l) => l.kind !== 'context' || l.flagged);
      const start = Math.max(0, (first < 0 ? 0 : first) - 3);
      return {
        shown: all.slice(start, start + 300),
        truncated: start > 0 || start + 300 < all.length,
        added: kinds.filter((k) => k === 'add').length,
        removed: kinds.filter((k) => k === 'del').length,
      };
    };
    let seed = 7;
    const random = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const block = (length, alphabet) => Array.from({ length }, () => `l${random(alphabet)}`);
    // Small blocks with unequal ends (the whole of both in the middle), then long files whose
    // middle starts and ends anywhere, so the window cuts the walk.
    const rounds = [
      ...Array.from({ length: 60 }, () => [20, 90]),
      ...Array.from({ length: 20 }, () => [400, 700]),
    ];
    for (const [shared, size] of rounds) {
      const alphabet = 2 + random(6);
      const same = block(random(shared), 40);
      const end = block(random(shared), 40);
      const oldLines = [...same, '<start old>', ...block(random(size), alphabet), '<end old>', ...end];
      const newLines = [...same, '<start new>', ...block(random(size), alphabet), '<end new>', ...end];
      const flagged = Array.from({ length: random(3) }, () => 1 + random(newLines.length + 5));
      const findings = [{ evidence: flagged.map((line) => ({ path: 'p', line })) }];
      const view = changeView({ path: 'p', content: newLines.join('\n'), before: oldLines.join('\n'), findings });
      const expected = reference(oldLines, newLines, flagged);
      expect(view.shown.map(({ kind, n, oldN, newN, flagged: mark }) => ({ kind, n, oldN, newN, flagged: mark }))).toEqual(expected.shown);
      expect(view.shown.map((l) => l.text)).toEqual(expected.shown.map((l) => (l.kind === 'del' ? oldLines[l.oldN - 1] : newLines[l.newN - 1])));
      expect([view.truncated, view.added, view.removed]).toEqual([expected.truncated, expected.added, expected.removed]);
    }
  });

  it('shows a block over 1500 lines as all deleted, then all added', () => {
    const view = changeView({ path: 'a', content: lines(3, (i) => `new ${i}`), before: lines(2000), findings: [] });
    expect([view.removed, view.added]).toEqual([2000, 3]);
    expect(view.shown.slice(0, 3).every((l) => l.kind === 'del')).toBe(true);
    expect(view.shown.length).toBe(300);
  });

  it.each([
    ['a new file flagged at 400 starts at 380', 400, 380, true],
    ['a flag at 260 starts at line 1', 260, 1, true],
    ['no flag starts at line 1', null, 1, true],
  ])('plain view: %s', (name, flag, first, truncated) => {
    const findings = flag === null ? [] : [evidence('n.js', flag)];
    const view = changeView({ path: 'n.js', content: lines(1000), file_existed: false, findings });
    expect([view.newFile, view.diff, view.shown[0].n, view.shown.length, view.truncated]).toEqual([true, false, first, 300, truncated]);
    if (flag !== null) expect(view.shown.find((l) => l.n === flag).flagged).toBe(true);
  });

  it('keeps hostile text inert and bounded', () => {
    const content = ['<script>alert(1)</script>', '<img src=x onerror=alert(1)>', 'abc\u202Edcb', 'z'.repeat(1024 * 1024)].join('\n');
    const view = changeView({ path: 'h', content, file_existed: false, findings: [] });
    expect(view.shown.map((l) => l.text.length)).toEqual([25, 28, 14, 240]);
    expect(view.shown[2].text).toBe('abc<U+202E>dcb');
    expect(changeView({ content: 42 })).toBeNull();
  });
});

const finding = (extra = {}) => ({ rule_id: 'sql.string_built', refusal: 'sql_built_from_strings', severity: 'high', summary: 's', remediation: 'r', ...extra });

describe('review card', () => {
  it.each([
    [{ provenance: 'attorney_approved', signoff: { signer_name: 'Dana', signed_at: '2026-03-05T12:00:00Z' } }, 'attorney signed by Dana, Mar 5'],
    [{ effective_provenance: 'attorney_rejected', provenance: 'attorney_signed', signoff: { signer_name: 'Sam', signed_at: 'soon' } }, 'attorney rejected by Sam'],
    [{ provenance: 'attorney_signed' }, 'attorney signed'],
    [{}, 'attorney pending — not authority'],
  ])('provenance of %j', (f, text) => {
    expect(provenanceText(f)).toBe(text);
  });

  it('builds a command card with its first line, cause words and actions', () => {
    const card = buildCard({
      held_id: 'h', run_id: 'r', revision: 2, kind: 'command', command: '\n  psql -c "drop"\nrm -rf /', command_class: 'unknown',
      command_causes: ['database', 'made_up'], findings: [finding({ evidence: [{ path: 'x', line: 1 }] })],
      allowed_actions: ['fix_now', 'escalate_attorney'], recommended_action: 'escalate_attorney',
      refused_actions: { dismiss_with_reason: 'A critical finding cannot be dismissed.', delegate: 'No.' },
    });
    expect(card.command).toMatchObject({ first: 'psql -c "drop"', more: true, causes: ['touches a database', 'made_up'], classWord: 'not recognised' });
    expect(card.actions.map((a) => [a.id, a.suggested])).toEqual([['fix_now', false], ['escalate_attorney', true]]);
    expect(card.refused).toEqual([{ id: 'dismiss_with_reason', why: 'A critical finding cannot be dismissed.' }, { id: 'delegate', why: 'No.' }]);
    expect([card.proposal, card.findings[0].evidence, card.findings[0].key, card.revision]).toEqual([null, [], 'sql.string_built:0', 2]);
    expect(buildCard({ kind: 'command', command: 'c'.repeat(200) }).command).toMatchObject({ first: `${'c'.repeat(160)}…`, more: true, classWord: 'held' });
    expect(buildCard({ kind: 'command', command: 'ls', command_class: 'risky' }).command).toMatchObject({ more: false, classWord: 'risky' });
  });

  // What an approval grants is said on the card: the history, the project's code, the network.
  it.each([
    ['git commit -m x', 'history', ['repository_history'], ['changes the repository’s history or configuration']],
    ['npm test', 'tests', ['runs_repository_code'], ['runs the project’s own code, which may write files']],
    ['npm install', 'risky', ['network'], ['uses the network']],
  ])('a held %s says what it may do', (command, commandClass, causes, words) => {
    expect(buildCard({ kind: 'command', command, command_class: commandClass, command_causes: causes }).command).toMatchObject({ causes: words, classWord: commandClass });
  });

  it('builds a write card with evidence lines and the ledger filling missing provenance', () => {
    const ev = Array.from({ length: 6 }, (_, i) => ({ path: 'a.js', line: i + 1, excerpt: `  ${'q'.repeat(120)}  ` }));
    const card = buildCard(
      { kind: 'write', path: 'a.js', content: 'x', file_existed: false, findings: [finding({ evidence: ev }), finding({ rule_id: 'other', effective_provenance: 'attorney_pending' })] },
      { 'sql.string_built': { state: 'attorney_signed', signer_name: 'Dana', signed_at: '2026-03-05T00:00:00Z' }, other: { state: 'attorney_signed' } },
    );
    expect(card.findings[0].evidence).toEqual(Array.from({ length: 4 }, (_, i) => `a.js:${i + 1}  ${'q'.repeat(100)}`));
    expect(card.findings.map((f) => f.provenance)).toEqual(['attorney signed by Dana, Mar 5', 'attorney pending — not authority']);
    expect(card.actions.length).toBe(4);
    expect(card.proposal.newFile).toBe(true);
  });

  it.each([
    [{ action: 'fix_now', actor: ' ' }, 'Sign in so the decision carries your name'],
    [{ action: 'approve', actor: 'Dana' }, 'That action is not available here'],
    [{ action: 'dismiss_with_reason', actor: 'Dana', reason: '  ' }, 'Enter a reason first'],
    [{ action: 'delegate', actor: 'Dana', owner: '   ' }, 'Name who it goes to'],
    [{ action: 'delegate', actor: 'Dana', owner: 'Sam' }, null],
  ])('validates %j', (input, problem) => {
    expect(decisionProblem(input)).toBe(problem);
  });

  it('sends the body with the hold and its revision', () => {
    const body = decisionBody(
      { action: 'delegate', actor: ` ${'a'.repeat(130)} `, owner: ' Sam ', reason: ' ', pathway: { chosen: 'c'.repeat(70), options: Array.from({ length: 14 }, (_, i) => i) } },
      { heldId: 'h', revision: 3 },
    );
    expect(body).toEqual({ action: 'delegate', actor: 'a'.repeat(120), held_id: 'h', revision: 3, owner: 'Sam', pathway: { chosen: 'c'.repeat(64), options: Array.from({ length: 12 }, (_, i) => i) } });
    expect(decisionBody({ action: 'fix_now', actor: 'D', pathway: { chosen: 'x', options: [] } }, { heldId: 'h', revision: 1 })).not.toHaveProperty('pathway');
  });

  it.each([
    [{ data: { refusal: 'agent_run_not_held' } }, 'This run is no longer waiting on a decision'],
    [{ data: { statusMessage: 'agent_hold_stale' } }, 'This hold has been replaced by a newer one'],
    [{ statusMessage: 'queue_full' }, 'The decision was not recorded (queue_full)'],
    [new Error('boom'), 'The decision was not recorded'],
  ])('turns %j into its sentence', (error, text) => {
    expect(refusalText(error, 'The decision was not recorded')).toBe(text);
  });

  it('suggests a standard after three alike decisions, owners grouped without case', () => {
    const d = (id, extra) => ({ hold_decision_id: id, action: 'delegate', refusal: 'command_database', held_kind: 'command', owner: 'Dana', ...extra });
    const hints = decisionHints([
      d('1'), d('1'), d('2'), d('3', { owner: 'dana' }),
      d('4', { action: 'dismiss_with_reason' }), d('5', { owner: ' ' }), d('6', { refusal: '' }),
      d('7', { action: 'fix_now', held_kind: 'write', refusal: 'x', owner: '' }), d('8', { action: 'fix_now', held_kind: 'write', refusal: 'x', owner: '' }), d('9', { action: 'fix_now', held_kind: 'write', refusal: 'x', owner: '' }),
      d('10', { action: 'fix_now', held_kind: 'write', refusal: 'x', owner: '' }),
    ]);
    expect(hints.map((h) => [h.key, h.count])).toEqual([['write:x:fix_now:', 4], ['command:command_database:delegate:dana', 3]]);
    expect(hints[1].sentence).toBe('You have delegated to Dana 3 commands like this one. A standard could do that for you; standards are set in Pathways.');
    expect(hintFor({ kind: 'command', findings: [{ refusal: 'command_database' }] }, hints)).toBe(hints[1]);
    expect(hintFor({ kind: 'write', findings: [{ refusal: 'y' }] }, hints)).toBeNull();
  });
});

describe('review session', () => {
  const held = { held_id: 'h1', run_id: 'r1', repo: '/repo', revision: 1, kind: 'write', path: 'a.js', content: 'x', file_existed: false, findings: [finding()] };

  it('loads a card, refuses a replaced hold, and reuses the sign-off ledger for five minutes', async () => {
    let now = 0;
    const request = vi.fn(async (path) => {
      if (path.endsWith('/held')) return { held };
      if (path === '/api/terminal/pack-signoffs') return { ledger: 'ok', rules: {} };
      if (path.startsWith('/api/drovik/decisions')) return { decisions: [] };
      throw new Error(`not asked: ${path}`);
    });
    const session = useReviewCard({ request, ledger: createSignoffLedger(request, () => now) });
    await session.load('r1', 'h1');
    expect([session.card.value.heldId, session.error.value, session.loading.value]).toEqual(['h1', '', false]);
    await session.load('r1', 'h2');
    expect([session.card.value, session.error.value]).toEqual([null, 'This hold has been replaced by a newer one']);
    now = 299_999;
    await session.load('r1', 'h1');
    now = 300_000;
    await session.load('r1', 'h1');
    expect(request.mock.calls.filter(([p]) => p === '/api/terminal/pack-signoffs').length).toBe(2);
    expect(request.mock.calls[0][0]).toBe('/api/drovik/agent/runs/r1/held');
  });

  it('takes the hints from the repository the held record names, asked once per repository', async () => {
    const calls = [];
    const alike = ['d1', 'd2', 'd3'].map((id) => ({ hold_decision_id: id, action: 'fix_now', refusal: 'sql_built_from_strings', held_kind: 'write', owner: '' }));
    const request = async (path) => {
      calls.push(path);
      if (path.endsWith('/held')) return { held: { ...held, repo: '/work/app' } };
      if (path.startsWith('/api/drovik/decisions')) return { decisions: alike };
      throw new Error(`not asked: ${path}`);
    };
    const session = useReviewCard({ request, ledger: async () => null });
    await session.load('r1', 'h1');
    await vi.waitFor(() => expect(session.hints.value.map((h) => [h.key, h.count])).toEqual([['write:sql_built_from_strings:fix_now:', 3]]));
    await session.load('r1', 'h1');
    expect(calls).toEqual(['/api/drovik/agent/runs/r1/held', '/api/drovik/decisions?path=%2Fwork%2Fapp', '/api/drovik/agent/runs/r1/held']);
  });

  it('sends nothing for an invalid decision, and reloads after a stale refusal', async () => {
    const calls = [];
    let stale = true;
    const request = async (path, options) => {
      calls.push([path, options?.body]);
      if (path.endsWith('/decision')) {
        if (stale) {
          stale = false;
          throw Object.assign(new Error('409'), { data: { refusal: 'agent_hold_stale' } });
        }
        return { ok: true };
      }
      if (path.endsWith('/held')) return { held: { ...held, revision: stale ? 1 : 2 } };
      return {};
    };
    const session = useReviewCard({ request, ledger: async () => null });
    await session.load('r/1', 'h1');
    expect(await session.decide('r/1', { action: 'delegate', actor: 'Dana', owner: ' ' })).toBe(false);
    expect([session.error.value, calls.some(([p]) => p.endsWith('/decision'))]).toEqual(['Name who it goes to', false]);
    expect(await session.decide('r/1', { action: 'fix_now', actor: 'Dana' })).toBe(false);
    expect(session.error.value).toBe('This hold has been replaced by a newer one');
    expect(session.card.value.revision).toBe(2);
    expect(await session.decide('r/1', { action: 'fix_now', actor: 'Dana' })).toBe(true);
    const decisions = calls.filter(([p]) => p.endsWith('/decision'));
    expect(decisions.map(([p, b]) => [p, b.revision])).toEqual([['/api/drovik/agent/runs/r%2F1/decision', 1], ['/api/drovik/agent/runs/r%2F1/decision', 2]]);
  });
});
