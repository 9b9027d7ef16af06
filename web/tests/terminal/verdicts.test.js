import { describe, expect, it } from 'vitest';
import { serializeDraft } from '@/pages/terminal/drafts/drafts.js';
import { UNDISPLAYABLE_DRAFT, displayItems } from '@/pages/terminal/drafts/display-items.js';
import {
  ledgerText, proposalItems, recheckSentence, scanText, verdictCard, withProposalStatus,
} from '@/pages/terminal/drafts/verdicts.js';

const NOW = Date.parse('2026-03-10T12:00:00Z');

describe('conversation display items', () => {
  const draftText = serializeDraft({ version: 1, tool: 'write_file', path: 'a.txt', beforeSha: null, content: 'one\ntwo\n' }).text;
  const droviking = { droviking_id: 'dv-9', available: true, gate: { decision: 'allow', reason: 'clean' }, pause_scope: [] };

  it('turns drafts, tools and agent text into display items in order', () => {
    const items = displayItems(
      [
        { type: 'draft', input: { resumeCommand: draftText, droviking, status: 'applied', checks: { passed: 2, failed: 0, pending: 1, head: 7 } } },
        { type: 'tool', tool: 'write_file', input: { path: 'b.txt', content: 'x' }, output: '  wrote b.txt ' },
        { type: 'tool', tool: 'write_file', input: { path: 'b.txt', content: 'x' }, output: 'Error: denied' },
        { type: 'tool', tool: 'edit_file', input: { path: 'c.txt', oldText: 'a', newText: 'b' }, output: '' },
        { type: 'tool', input: { pattern: '  ', command: ' npm test ' }, output: '' },
        { type: 'message', content: '  Done.  ' },
        { type: 'message', content: '   ' },
        { type: 'draft', input: { resumeCommand: 'not a draft', droviking } },
      ],
      NOW,
    );
    expect(items).toEqual([
      expect.objectContaining({ kind: 'draft', status: 'applied', drovikingId: 'dv-9', reason: 'clean', checks: { passed: 2, failed: 0, pending: 1, head: null } }),
      { kind: 'diff', path: 'b.txt', lines: [{ sign: '+', text: 'x' }], note: 'wrote b.txt' },
      { kind: 'tool', tool: 'write_file', summary: 'b.txt', detail: 'Error: denied' },
      { kind: 'diff', path: 'c.txt', lines: [{ sign: '-', text: 'a' }, { sign: '+', text: 'b' }], note: 'no output' },
      { kind: 'tool', tool: 'tool', summary: 'npm test', detail: 'no output' },
      { kind: 'agent', text: 'Done.' },
      { kind: 'notice', text: UNDISPLAYABLE_DRAFT },
    ]);
  });

  it('never shows a draft that the pause scope may hold as ready', () => {
    const shown = (input) => displayItems([{ type: 'draft', input: { resumeCommand: draftText, droviking, ...input } }], NOW)[0];
    expect(shown({ blockedByScope: true })).toMatchObject({ status: 'held', blockedByScope: true });
    expect(shown({ droviking: { ...droviking, pause_scope: ['A.TXT'] } })).toMatchObject({ status: 'held', blockedByScope: true });
    expect(shown({ blockedByScope: true, status: 'applied' }).status).toBe('applied');
    expect(shown({}).status).toBe('ready');
  });

  it('shows an item it cannot read as the undisplayable notice and keeps the others', () => {
    const items = displayItems(
      [
        { type: 'message', content: 'Before.' },
        // The input names another tool than the call: the call's own name decides.
        { type: 'tool', tool: 'write_file', input: { tool: 'edit_file', path: 'b.txt', content: 'x' }, output: 'ok' },
        { type: 'tool', tool: 'edit_file', input: { tool: 'write_file', path: 'c.txt', content: 'x' }, output: 'ok' },
        // Whatever else cannot be read costs that item alone.
        { type: 'draft', get input() { throw new TypeError('unreadable'); } },
        { type: 'message', content: 'After.' },
      ],
      NOW,
    );
    expect(items).toEqual([
      { kind: 'agent', text: 'Before.' },
      { kind: 'diff', path: 'b.txt', lines: [{ sign: '+', text: 'x' }], note: 'ok' },
      { kind: 'tool', tool: 'edit_file', summary: 'c.txt', detail: 'ok' },
      { kind: 'notice', text: UNDISPLAYABLE_DRAFT },
      { kind: 'agent', text: 'After.' },
    ]);
  });

  it('defaults a draft without a droviking record to an escalation that is unavailable and has no id', () => {
    const [card] = displayItems([{ type: 'draft', input: { resumeCommand: draftText, checks: { passed: -1, failed: 0, pending: 0 } } }], NOW);
    expect(card).toMatchObject({ decision: 'escalate', status: 'unavailable', drovikingId: null });
    expect(card).not.toHaveProperty('checks');
  });
});

describe('gate verdict card', () => {
  it('reads a verdict that did not convene and was denied', () => {
    const card = verdictCard({ available: false, gate: { decision: 'deny', ruleId: 'R-12' } }, NOW);
    expect(card).toEqual({ kind: 'gate', decision: 'deny', text: 'The consilium did not convene. Denied. Rule R-12:', held: [], drovikingId: null, recommended: null });
  });

  it('carries summaries and pathways only for an escalation', () => {
    const record = {
      available: true,
      unavailable_reason: '',
      gate: { decision: 'escalate', ruleId: 'R-3', reason: 'prize draw' },
      pause_scope: ['src/prizes', 'src/pay'],
      droviking_id: 'dv-1',
      recommended: { option: 'opt-a', rationale: 'lowest exposure' },
      pathways: { options: [{ id: 'opt-a' }], recommendedId: 'opt-a', lowestScoreId: 'opt-b', generation: { inference: 'local' } },
      pack_scan: {
        files_scanned: 1234,
        introduced: [{ rule_id: 'R-3', provenance: 'attorney_approved', signoff: { signer_name: 'Dana', signed_at: '2026-03-05T10:00:00Z' } }, { rule_id: 'R-4' }],
        after: { findings: 5 },
        ledger: { signed: 3, total: 8, last_signed_at: '2026-03-10T09:30:00Z' },
        pack: { version: 'v2.1' },
      },
    };
    const card = verdictCard(record, NOW);
    expect(card).toMatchObject({
      text: 'Escalated to you. Rule R-3: prize draw Held: src/prizes, src/pay.',
      drovikingId: 'dv-1',
      recommended: { option: 'opt-a', rationale: 'lowest exposure' },
      scan: 'Checked 1,234 files · 2 new findings from this write · 3 already in the repo, not holding this write',
      ledger: 'pack v2.1 · 3 of 8 signed · last decision 2 h ago',
      counsel: 'attorney signed by Dana, Mar 5',
      recommendedId: 'opt-a',
      lowestScoreId: 'opt-b',
    });
    const allowed = verdictCard({ ...record, gate: { decision: 'allow' } }, NOW);
    expect(allowed).not.toHaveProperty('scan');
    expect(allowed.recommended).toBeNull();
    expect(allowed).not.toHaveProperty('options');
  });

  it.each([
    [{ files_scanned: 1, introduced: [] }, 'Checked 1 file · no new findings from this write'],
    [{ files_scanned: 2, introduced: [{}], after: { findings: 1 } }, 'Checked 2 files · 1 new finding from this write'],
    [{ files_scanned: -1, introduced: [] }, ''],
    [{ files_scanned: 3 }, ''],
  ])('scan text %#', (scan, text) => {
    expect(scanText(scan)).toBe(text);
  });

  it.each([
    [{ ledger: { signed: 0, total: 0 } }, ''],
    [{ ledger: { signed: 1, total: 2 }, packs: ['a', 'b'] }, '2 packs · 1 of 2 signed'],
    [{ ledger: { signed: 1, total: 2, last_signed_at: '2026-03-10T11:59:30Z' } }, 'pack · 1 of 2 signed · last decision just now'],
    [{ ledger: { signed: 1, total: 2, last_signed_at: '2026-03-10T11:15:00Z' }, pack: { version: 'V3' } }, 'pack v3 · 1 of 2 signed · last decision 45 min ago'],
    [{ ledger: { signed: 1, total: 2, last_signed_at: '2026-03-07T12:00:00Z' } }, 'pack · 1 of 2 signed · last decision 3 d ago'],
    [{ ledger: { signed: 1 } }, ''],
  ])('sign-off text %#', (scan, text) => {
    expect(ledgerText(scan, NOW)).toBe(text);
  });
});

describe('re-checks and proposals', () => {
  it.each([
    [{ outcome: 'cleared', ruleId: 'R-1' }, 'Finding R-1 cleared: the drovik pack re-scanned the changes this pathway made and no longer finds it.'],
    [{ outcome: 'present' }, 'The finding that held this request still present: the drovik pack re-scanned the changes this pathway made and the same finding is still there.'],
    [{ outcome: 'changed', ruleId: 'R-2' }, 'Finding R-2 still fires after this pathway, on different code: the pack re-scanned the changes and the rule matches again.'],
    [{ outcome: 'skipped', reason: 'no changes' }, 'Not re-checked after this pathway: no changes.'],
    [{}, 'Not re-checked after this pathway.'],
  ])('re-check %#', (recheck, sentence) => {
    expect(recheckSentence(recheck)).toBe(sentence);
  });

  it('lists proposals, notes the unrecorded ones and changes a status', () => {
    const items = proposalItems(
      [{ id: 'p1', title: 'Cache', status: 'weird' }, { id: 'p2', status: 'built' }],
      [{ reason: 'no id' }, { reason: 'duplicate' }],
    );
    expect(items.map((i) => i.text)).toEqual([
      'Improvement proposed — awaits your approval',
      'Improvement built',
      '2 improvements were noticed but not recorded: #1 no id; #2 duplicate. The verdict stands; the proposal does not exist.',
    ]);
    expect(proposalItems([], [{ reason: 'x' }])[0].text).toBe('1 improvement was noticed but not recorded: #1 x. The verdict stands; the proposal does not exist.');
    expect(withProposalStatus(items[0], 'approved')).toMatchObject({ proposalId: 'p1', title: 'Cache', status: 'approved', text: 'Improvement approved — it may be built now' });
  });
});
