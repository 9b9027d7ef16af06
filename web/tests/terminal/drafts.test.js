import { describe, expect, it } from 'vitest';
import { DRAFT_MARKER, draftCard, draftTitle, parseDraft, serializeDraft } from '@/pages/terminal/drafts/drafts.js';

const SHA = 'a'.repeat(64);
const write = (over = {}) => ({ version: 1, tool: 'write_file', path: 'src/app/page.tsx', beforeSha: null, content: 'x\n', ...over });
const edit = (over = {}) => ({ version: 1, tool: 'edit_file', path: 'src/a.ts', beforeSha: SHA, oldText: 'a', newText: 'b', ...over });

describe('draft serialisation', () => {
  it.each([
    ['a write of a new file', write(), null],
    ['tabs and carriage returns', write({ content: 'a\tb\r\n' }), null],
    ['an edit', edit(), null],
    ['a list', [], 'terminal_draft_invalid'],
    ['version 2', write({ version: 2 }), 'terminal_draft_invalid'],
    ['an unknown tool', write({ tool: 'delete_file' }), 'terminal_draft_invalid'],
    ['a member outside the shape', write({ oldText: 'a' }), 'terminal_draft_invalid'],
    ['src/../x', write({ path: 'src/../x' }), 'terminal_draft_invalid_path'],
    ['/etc/hosts', write({ path: '/etc/hosts' }), 'terminal_draft_invalid_path'],
    ['a//b', write({ path: 'a//b' }), 'terminal_draft_invalid_path'],
    ['a/', write({ path: 'a/' }), 'terminal_draft_invalid_path'],
    ['~/x', write({ path: '~/x' }), 'terminal_draft_invalid_path'],
    ['./x', write({ path: './x' }), 'terminal_draft_invalid_path'],
    ['a $ in the path', write({ path: 'a$b' }), 'terminal_draft_invalid_path'],
    ['a control character in the path', write({ path: 'a\u0007b' }), 'terminal_draft_invalid_path'],
    ['a path of 1025', write({ path: 'a'.repeat(1025) }), 'terminal_draft_invalid_path'],
    ['.git/hooks/pre-commit', write({ path: '.git/hooks/pre-commit' }), 'terminal_draft_invalid_path'],
    ['a .GIT segment deeper down', write({ path: 'vendor/.GIT/config' }), 'terminal_draft_invalid_path'],
    ['an edit without a sha', edit({ beforeSha: null }), 'terminal_draft_invalid_precondition'],
    ['an upper-case sha', edit({ beforeSha: 'A'.repeat(64) }), 'terminal_draft_invalid_precondition'],
    ['a short sha', write({ beforeSha: 'a'.repeat(63) }), 'terminal_draft_invalid_precondition'],
    ['an empty oldText', edit({ oldText: '' }), 'terminal_draft_invalid_content'],
    ['a form feed', write({ content: 'a\fb' }), 'terminal_draft_invalid_content'],
    ['an unpaired surrogate', edit({ newText: 'a\ud800b' }), 'terminal_draft_invalid_content'],
    ['content over 20000', write({ content: 'x'.repeat(20001) }), 'terminal_draft_invalid_content'],
    ['a draft text over 20000', write({ content: 'x'.repeat(19950) }), 'terminal_draft_too_large'],
  ])('%s', (_, input, error) => {
    const result = serializeDraft(input);
    if (error) expect(result).toEqual({ error });
    else expect(result.text.startsWith(`${DRAFT_MARKER}\n{"version":1,"tool":"${input.tool}","path"`)).toBe(true);
  });

  it('writes members in the shape order whatever the input order', () => {
    const { text } = serializeDraft({ content: 'c', beforeSha: null, path: 'p', tool: 'write_file', version: 1 });
    expect(text).toBe(`${DRAFT_MARKER}\n{"version":1,"tool":"write_file","path":"p","beforeSha":null,"content":"c"}`);
  });
});

describe('draft parsing', () => {
  const canonical = serializeDraft(edit()).text;
  it.each([
    ['the canonical text', canonical, true],
    ['members in another order', `${DRAFT_MARKER}\n{"tool":"edit_file","version":1,"path":"src/a.ts","beforeSha":"${SHA}","oldText":"a","newText":"b"}`, false],
    ['a blank after a colon', canonical.replace('"version":1', '"version": 1'), false],
    ['no marker', canonical.slice(DRAFT_MARKER.length + 1), false],
    ['broken JSON', `${DRAFT_MARKER}\n{`, false],
    ['not text', 42, false],
  ])('%s', (_, text, ok) => {
    expect(parseDraft(text) !== null).toBe(ok);
  });

  it('titles a valid draft by its path and leaves other texts alone', () => {
    expect(draftTitle(canonical)).toBe('Agent-drafted change · src/a.ts');
    expect(draftTitle('Fix the button')).toBe('Fix the button');
  });
});

describe('draft card', () => {
  const NOW = Date.parse('2026-03-01T12:00:00Z');
  const recorded = (over = {}) => ({
    id: 'dv-1',
    surface: 'terminal-code-draft',
    command: serializeDraft(edit({ path: 'src/payments/pay.ts', oldText: 'a\nb\n', newText: 'c\n' })).text,
    pause_scope: [],
    droviking_available: true,
    gate_decision: 'allow',
    ...over,
  });

  it.each([
    ['allowed', {}, 'ready'],
    ['spent whatever else holds', { consumed_at: '2026-02-01', gate_decision: 'deny', droviking_available: false }, 'spent'],
    ['expired', { expires_at: '2026-03-01T11:59:59Z' }, 'expired'],
    ['not expired yet', { expires_at: '2026-03-01T12:00:01Z' }, 'ready'],
    ['an unreadable expiry counts as expired', { expires_at: 'soon' }, 'expired'],
    ['unavailable', { droviking_available: 'yes' }, 'unavailable'],
    ['denied', { gate_decision: 'deny' }, 'denied'],
    ['escalated without approval', { gate_decision: 'escalate' }, 'held'],
    ['escalated and approved', { gate_decision: 'escalate', approved_at: '2026-02-28' }, 'ready'],
    ['escalated, approved, inside the pause scope', { gate_decision: 'escalate', approved_at: 'x', pause_scope: ['src/payments'] }, 'held'],
    ['no decision', { gate_decision: undefined }, 'held'],
    ['an unknown decision, even approved', { gate_decision: 'maybe', approved_at: 'x' }, 'held'],
    ['a scope with a leading ./ and upper case', { pause_scope: ['./SRC/Payments/'] }, 'held'],
    ['a scope with a leading /', { pause_scope: ['/src/payments'] }, 'held'],
    ['a scope naming the file itself', { pause_scope: ['src/payments/pay.ts'] }, 'held'],
    ['a scope that holds the path as text', { pause_scope: ['src/pay'] }, 'held'],
    ['a scope held inside the path, in upper case', { pause_scope: [' PAYMENTS/PAY '] }, 'held'],
    ['a scope that holds the whole path and more', { pause_scope: ['see src/payments/pay.ts and its tests'] }, 'held'],
    ['a root scope', { pause_scope: ['./'] }, 'held'],
    ['a scope under another folder', { pause_scope: ['lib/src/payments'] }, 'ready'],
    ['a blank scope entry', { pause_scope: ['  '] }, 'ready'],
  ])('%s', (_, over, status) => {
    expect(draftCard(recorded(over), NOW).status).toBe(status);
  });

  it('carries the lines, reason and record facts', () => {
    const card = draftCard(recorded({ gate_reason: 'R-1 fired', recommended_risk: 40, legal_diff: { a: 1 }, referral_ref: 'ref' }), NOW);
    expect(card).toMatchObject({
      kind: 'draft',
      path: 'src/payments/pay.ts',
      drovikingId: 'dv-1',
      lines: [{ sign: '-', text: 'a' }, { sign: '-', text: 'b' }, { sign: '+', text: 'c' }],
      reason: 'R-1 fired',
      risk: 40,
      referralRef: 'ref',
      referralEligible: false,
      licenseRelevant: false,
      legalDiff: { a: 1 },
    });
    expect(draftCard(recorded({ droviking_unavailable_reason: 'offline', gate_reason: 'g' }), NOW).reason).toBe('offline');
    expect(draftCard(recorded(), NOW).reason).toBe('Inspect the recorded Pathways decision before applying this draft.');
  });

  it('gives no card for another surface or an invalid command', () => {
    expect(draftCard(recorded({ surface: 'chat' }), NOW)).toBeNull();
    expect(draftCard(recorded({ command: 'rm -rf /' }), NOW)).toBeNull();
  });
});
