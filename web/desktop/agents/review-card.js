// The review card of one held write or command: building it from the console's held record,
// validating and sending the decision, and the sentences of the console's refusals.
import { firstLine } from './activity-views.js';
import { changeView, visibleText } from './change-view.js';

export const ACTIONS = [
  { id: 'fix_now', label: 'Fix now', needs: null },
  { id: 'delegate', label: 'Delegate', needs: 'owner' },
  { id: 'dismiss_with_reason', label: 'Dismiss with reason', needs: 'reason' },
  { id: 'escalate_attorney', label: 'Escalate to attorney', needs: null },
];
const ACTION_IDS = ACTIONS.map((a) => a.id);

export const CAUSE_WORDS = {
  database: 'touches a database',
  credentials: 'reaches credentials',
  network_write: 'sends data out',
  destructive: 'deletes or overwrites',
  publishing: 'publishes',
  process_infra: 'changes processes or infrastructure',
  network: 'uses the network',
  repository_history: 'changes the repository’s history or configuration',
  runs_repository_code: 'runs the project’s own code, which may write files',
  too_long: 'is too long to judge',
};

export const REPLACED = 'This hold has been replaced by a newer one';
export const LOAD_FAILED = 'The finding could not be read';
export const DECISION_FAILED = 'The decision was not recorded';
const EVIDENCE_LIMIT = 4;
const EXCERPT_CHARS = 100;
const FIRST_LINE_CHARS = 160;
const COMMAND_CHARS = 20_000;
const ACTOR_CHARS = 120;
const CHOSEN_CHARS = 64;
const OPTION_LIMIT = 12;

const REFUSAL_TEXTS = {
  agent_run_not_held: 'This run is no longer waiting on a decision',
  agent_run_not_found: 'This run is gone; the agent may have restarted',
  agent_hold_stale: REPLACED,
  dismissal_without_reason: 'Enter a reason first',
  delegate_without_owner: 'Name who it goes to',
  queue_refused_on_blocking_finding: 'A blocking finding cannot be queued',
  decision_actor_missing: 'Sign in so the decision carries your name',
  decision_not_recorded: 'The decision could not be written; the run is still waiting',
  decision_action_refused: 'That action is not available here',
};

const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();

export function refusalCode(error) {
  for (const value of [error?.data?.refusal, error?.data?.statusMessage, error?.statusMessage]) {
    if (typeof value === 'string' && value !== '') return value;
  }
  return '';
}

export function refusalText(error, fallback) {
  const code = refusalCode(error);
  if (code === '') return fallback;
  return REFUSAL_TEXTS[code] ?? `${fallback} (${code})`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function provenanceText(finding) {
  const state = text(finding.effective_provenance) || text(finding.provenance) || 'attorney_pending';
  const signer = trimmed(finding.signoff?.signer_name);
  let by = '';
  if (signer !== '') {
    const when = new Date(text(finding.signoff?.signed_at));
    by = ` by ${signer}${Number.isNaN(when.getTime()) ? '' : `, ${MONTHS[when.getUTCMonth()]} ${when.getUTCDate()}`}`;
  }
  if (state === 'attorney_signed' || state === 'attorney_approved') return `attorney signed${by}`;
  if (state === 'attorney_rejected') return `attorney rejected${by}`;
  return 'attorney pending — not authority';
}

function withLedger(finding, ledger) {
  if (text(finding.effective_provenance) !== '' || !ledger) return finding;
  const entry = ledger[finding.rule_id];
  if (!entry || typeof entry !== 'object') return finding;
  const out = { ...finding, effective_provenance: text(entry.state) };
  if (trimmed(entry.signer_name) !== '' && trimmed(entry.signed_at) !== '') out.signoff = { signer_name: entry.signer_name, signed_at: entry.signed_at };
  return out;
}

function evidenceLines(finding) {
  return (Array.isArray(finding.evidence) ? finding.evidence : [])
    .slice(0, EVIDENCE_LIMIT)
    .map((e) => visibleText(`${text(e?.path)}:${e?.line ?? ''}  ${text(e?.excerpt).trim().slice(0, EXCERPT_CHARS)}`));
}

export function buildCard(held, ledger = null) {
  const kind = held.kind === 'command' ? 'command' : 'write';
  const allowed = Array.isArray(held.allowed_actions) ? held.allowed_actions : ACTION_IDS;
  const findings = (Array.isArray(held.findings) ? held.findings : []).map((raw, index) => {
    const finding = withLedger(raw ?? {}, ledger);
    return {
      key: `${text(finding.rule_id)}:${index}`,
      ruleId: text(finding.rule_id),
      refusal: text(finding.refusal),
      severity: text(finding.severity),
      provenance: provenanceText(finding),
      summary: text(finding.summary),
      remediation: text(finding.remediation),
      evidence: kind === 'write' ? evidenceLines(finding) : [],
    };
  });
  const card = {
    heldId: text(held.held_id),
    runId: text(held.run_id),
    revision: Number.isInteger(held.revision) ? held.revision : null,
    kind,
    path: text(held.path),
    findings,
    actions: ACTIONS.filter((a) => allowed.includes(a.id)).map((a) => ({ ...a, suggested: a.id === held.recommended_action })),
    refused: Object.entries(held.refused_actions && typeof held.refused_actions === 'object' ? held.refused_actions : {}).map(([id, why]) => ({ id, why: text(why) })),
    proposal: kind === 'write' ? changeView(held) : null,
    command: null,
  };
  if (kind === 'command') {
    const full = visibleText(text(held.command));
    const first = firstLine(full, FIRST_LINE_CHARS);
    const commandClass = text(held.command_class);
    card.command = {
      first,
      more: full !== first,
      // A command of a megabyte still shows as a bounded block.
      full: full.length > COMMAND_CHARS ? `${full.slice(0, COMMAND_CHARS)}…` : full,
      causes: (Array.isArray(held.command_causes) ? held.command_causes : []).map((c) => CAUSE_WORDS[c] ?? String(c)),
      classWord: commandClass === 'unknown' ? 'not recognised' : commandClass === 'risky' ? 'risky' : commandClass || 'held',
    };
  }
  return card;
}

// The first failed rule of a decision, or null.
export function decisionProblem(input) {
  if (trimmed(input.actor) === '') return 'Sign in so the decision carries your name';
  if (!ACTION_IDS.includes(input.action)) return 'That action is not available here';
  if (input.action === 'dismiss_with_reason' && trimmed(input.reason) === '') return 'Enter a reason first';
  if (input.action === 'delegate' && trimmed(input.owner) === '') return 'Name who it goes to';
  return null;
}

// The decision names the hold and the revision the user reviewed.
export function decisionBody(input, card) {
  const body = { action: input.action, actor: trimmed(input.actor).slice(0, ACTOR_CHARS), held_id: card.heldId, revision: card.revision };
  if (trimmed(input.reason) !== '') body.reason = trimmed(input.reason);
  if (trimmed(input.owner) !== '') body.owner = trimmed(input.owner);
  const pathway = input.pathway;
  if (pathway && trimmed(pathway.chosen) !== '' && Array.isArray(pathway.options) && pathway.options.length > 0) {
    body.pathway = { chosen: trimmed(pathway.chosen).slice(0, CHOSEN_CHARS), options: pathway.options.slice(0, OPTION_LIMIT) };
  }
  return body;
}

const VERBS = { fix_now: 'sent back to the agent', delegate: 'delegated', escalate_attorney: 'escalated to counsel' };
const HINT_THRESHOLD = 3;

export function decisionHints(decisions) {
  const seen = new Set();
  const groups = new Map();
  for (const d of Array.isArray(decisions) ? decisions : []) {
    if (!d || seen.has(d.hold_decision_id)) continue;
    seen.add(d.hold_decision_id);
    const owner = trimmed(d.owner);
    if (!(d.action in VERBS) || text(d.refusal) === '' || (d.action === 'delegate' && owner === '')) continue;
    const kind = d.held_kind === 'command' ? 'command' : 'write';
    const key = [kind, d.refusal, d.action, owner.toLowerCase()].join(':');
    const group = groups.get(key) ?? { key, kind, refusal: d.refusal, action: d.action, owner, count: 0 };
    group.count += 1;
    groups.set(key, group);
  }
  return [...groups.values()]
    .filter((g) => g.count >= HINT_THRESHOLD)
    .map((g) => ({
      ...g,
      sentence: `You have ${VERBS[g.action]}${g.owner ? ` to ${g.owner}` : ''} ${g.count} ${g.kind === 'command' ? 'commands' : 'writes'} like this one. A standard could do that for you; standards are set in Pathways.`,
    }))
    .sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export function hintFor(card, hints) {
  if (!card) return null;
  const refusals = new Set(card.findings.map((f) => f.refusal));
  return hints.find((h) => h.kind === card.kind && refusals.has(h.refusal)) ?? null;
}
