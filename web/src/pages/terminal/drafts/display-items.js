// The conversation's raw items as the cards and lines the terminal shows.
import { changeLines, draftCard } from './drafts.js';

export const UNDISPLAYABLE_DRAFT =
  'An agent draft could not be displayed. No application is confirmed; refresh the Pathways record.';
const CARRIED_STATUSES = new Set(['applied', 'held', 'denied', 'unavailable']);
const TOOL_FAILURE_PREFIXES = ['Error', '⚠', '⛔'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isCount = (value) => Number.isInteger(value) && value >= 0;
const trimmedText = (value) => (typeof value === 'string' ? value.trim() : '');

function draftItem(input, now) {
  const droviking = isObject(input.droviking) ? input.droviking : {};
  const gate = isObject(droviking.gate) ? droviking.gate : {};
  const id = typeof droviking.droviking_id === 'string' ? droviking.droviking_id : '';
  const card = draftCard(
    {
      id,
      surface: 'terminal-code-draft',
      command: input.resumeCommand,
      gate_decision: gate.decision ?? 'escalate',
      gate_reason: input.reason || gate.reason,
      droviking_available: droviking.available === true,
      droviking_unavailable_reason: droviking.unavailable_reason,
      pause_scope: droviking.pause_scope,
      expires_at: droviking.expires_at,
      recommended_risk: typeof input.recommended_risk === 'number' ? input.recommended_risk : undefined,
    },
    now,
  );
  if (!card) return { kind: 'notice', text: UNDISPLAYABLE_DRAFT };
  if (id === '') card.drovikingId = null;
  if (CARRIED_STATUSES.has(input.status)) card.status = input.status;
  if (input.blockedByScope === true) card.blockedByScope = true;
  // A draft the gate may pause is held whatever status came with it, unless it was applied.
  if (card.blockedByScope && card.status === 'ready') card.status = 'held';
  if (isObject(input.legalDiff)) card.legalDiff = input.legalDiff;
  const checks = input.checks;
  if (isObject(checks) && isCount(checks.passed) && isCount(checks.failed) && isCount(checks.pending)) {
    card.checks = {
      passed: checks.passed,
      failed: checks.failed,
      pending: checks.pending,
      head: typeof checks.head === 'string' ? checks.head : null,
    };
  }
  if (isObject(input.referral)) card.licenseRelevant = input.referral.license_relevant === true;
  return card;
}

function toolItem(item) {
  const tool = trimmedText(item.tool) || 'tool';
  const input = isObject(item.input) ? item.input : {};
  const output = trimmedText(item.output);
  const failed = TOOL_FAILURE_PREFIXES.some((prefix) => output.startsWith(prefix));
  const isEdit = tool === 'edit_file' && typeof input.oldText === 'string' && typeof input.newText === 'string';
  const isWrite = tool === 'write_file' && typeof input.content === 'string';
  if ((isEdit || isWrite) && !failed) {
    return {
      kind: 'diff',
      path: typeof input.path === 'string' ? input.path : '',
      lines: changeLines({ ...input, tool }),
      note: output || 'no output',
    };
  }
  const summary = [input.path, input.pattern, input.command].map(trimmedText).find((text) => text !== '') ?? tool;
  return { kind: 'tool', tool, summary, detail: output || 'no output' };
}

function displayItem(item, now) {
  if (item.type === 'draft') return draftItem(isObject(item.input) ? item.input : {}, now);
  if (item.type === 'tool') return toolItem(item);
  const text = trimmedText(item.content);
  return text ? { kind: 'agent', text } : null;
}

// One display item or none per conversation item, in order. An item that cannot be read shows
// as the notice that says so, and the items around it are shown as usual.
export function displayItems(items, now = Date.now()) {
  const shown = [];
  for (const item of Array.isArray(items) ? items : []) {
    if (!isObject(item)) continue;
    let display;
    try {
      display = displayItem(item, now);
    } catch {
      display = { kind: 'notice', text: UNDISPLAYABLE_DRAFT };
    }
    if (display) shown.push(display);
  }
  return shown;
}
