// The gate's verdict card with its scan, sign-off and counsel texts, the re-check sentence after
// a pathway ran, and improvement proposals.
import { provenanceText } from '@desktop/agents/review-card.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isCount = (value) => typeof value === 'number' && Number.isInteger(value) && value >= 0;
const nonEmpty = (value) => typeof value === 'string' && value !== '';
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const thousands = new Intl.NumberFormat('en-US');

export function scanText(scan) {
  if (!isObject(scan) || !isCount(scan.files_scanned) || !Array.isArray(scan.introduced)) return '';
  const introduced = scan.introduced.length;
  const pieces = [
    `Checked ${thousands.format(scan.files_scanned)} file${scan.files_scanned === 1 ? '' : 's'}`,
    introduced === 0 ? 'no new findings from this write' : `${plural(introduced, 'new finding')} from this write`,
  ];
  const after = scan.after?.findings;
  if (typeof after === 'number' && after >= 0 && after > introduced) {
    pieces.push(`${after - introduced} already in the repo, not holding this write`);
  }
  return pieces.join(' · ');
}

export function ageText(ms) {
  const minutes = Math.floor(ms / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} h ago`;
  return `${Math.floor(minutes / 1440)} d ago`;
}

export function ledgerText(scan, now = Date.now()) {
  const ledger = isObject(scan) && isObject(scan.ledger) ? scan.ledger : {};
  if (!isCount(ledger.signed) || !isCount(ledger.total) || ledger.total === 0) return '';
  const packs = Array.isArray(scan.packs) ? scan.packs.length : 0;
  const version = scan.pack?.version;
  let pack = 'pack';
  if (packs > 1) pack = `${packs} packs`;
  else if (nonEmpty(version) || typeof version === 'number') pack = `pack v${String(version).replace(/^[vV]/, '')}`;
  const pieces = [pack, `${ledger.signed} of ${ledger.total} signed`];
  const at = Date.parse(ledger.last_signed_at);
  if (Number.isFinite(at)) pieces.push(`last decision ${ageText(Math.max(0, now - at))}`);
  return pieces.join(' · ');
}

export function counselText(ruleId, scan) {
  if (!nonEmpty(ruleId) || !Array.isArray(scan?.introduced)) return '';
  const finding = scan.introduced.find((entry) => isObject(entry) && entry.rule_id === ruleId);
  return finding ? provenanceText(finding) : '';
}

const DECISION_WORDS = { allow: 'Allowed.', escalate: 'Escalated to you.' };

export function verdictCard(record, now = Date.now()) {
  const gate = isObject(record?.gate) ? record.gate : {};
  const held = Array.isArray(record?.pause_scope) ? record.pause_scope.map(String) : [];
  const pieces = [];
  if (record?.available !== true) {
    pieces.push(`The consilium did not convene${nonEmpty(record?.unavailable_reason) ? ` (${record.unavailable_reason})` : ''}.`);
  }
  pieces.push(DECISION_WORDS[gate.decision] ?? 'Denied.');
  if (nonEmpty(gate.ruleId)) pieces.push(`Rule ${gate.ruleId}:`);
  if (nonEmpty(gate.reason)) pieces.push(gate.reason);
  if (held.length > 0) pieces.push(`Held: ${held.join(', ')}.`);
  const card = {
    kind: 'gate',
    decision: gate.decision,
    text: pieces.join(' '),
    held,
    drovikingId: nonEmpty(record?.droviking_id) ? record.droviking_id : null,
    recommended: null,
  };
  if (gate.decision !== 'escalate') return card;
  if (isObject(record.recommended) && nonEmpty(record.recommended.option)) {
    card.recommended = { option: record.recommended.option, rationale: record.recommended.rationale ?? '' };
  }
  const texts = {
    scan: scanText(record.pack_scan),
    ledger: ledgerText(record.pack_scan, now),
    counsel: counselText(gate.ruleId, record.pack_scan),
  };
  for (const [key, text] of Object.entries(texts)) if (text) card[key] = text;
  const pathways = record.pathways;
  if (isObject(pathways) && Array.isArray(pathways.options) && pathways.options.length > 0) {
    Object.assign(card, {
      options: pathways.options,
      recommendedId: pathways.recommendedId ?? null,
      lowestScoreId: pathways.lowestScoreId ?? null,
      generation: pathways.generation ?? null,
    });
  }
  return card;
}

export function recheckSentence(recheck) {
  const rule = nonEmpty(recheck?.ruleId) ? `Finding ${recheck.ruleId}` : 'The finding that held this request';
  switch (recheck?.outcome) {
    case 'cleared':
      return `${rule} cleared: the drovik pack re-scanned the changes this pathway made and no longer finds it.`;
    case 'present':
      return `${rule} still present: the drovik pack re-scanned the changes this pathway made and the same finding is still there.`;
    case 'changed':
      return `${rule} still fires after this pathway, on different code: the pack re-scanned the changes and the rule matches again.`;
    default:
      return `Not re-checked after this pathway${nonEmpty(recheck?.reason) ? `: ${recheck.reason}` : ''}.`;
  }
}

export const PROPOSAL_TEXTS = {
  proposed: 'Improvement proposed — awaits your approval',
  approved: 'Improvement approved — it may be built now',
  declined: 'Improvement declined — it will not be built',
  built: 'Improvement built',
};

export function proposalItem(proposal) {
  const status = Object.hasOwn(PROPOSAL_TEXTS, proposal?.status) ? proposal.status : 'proposed';
  return {
    kind: 'proposal',
    proposalId: proposal?.id ?? proposal?.proposalId ?? null,
    title: proposal?.title ?? '',
    rationale: proposal?.rationale ?? '',
    expectedGain: proposal?.expectedGain ?? proposal?.expected_gain ?? '',
    evidence: Array.isArray(proposal?.evidence) ? proposal.evidence : [],
    status,
    text: PROPOSAL_TEXTS[status],
  };
}

// A turn's proposals as items, and a notice for those that were noticed but never recorded.
export function proposalItems(proposals, unrecorded = []) {
  const items = (Array.isArray(proposals) ? proposals : []).map(proposalItem);
  if (Array.isArray(unrecorded) && unrecorded.length > 0) {
    const n = unrecorded.length;
    const entries = unrecorded.map((entry, index) => `#${index + 1} ${entry?.reason ?? ''}`.trimEnd()).join('; ');
    items.push({
      kind: 'notice',
      text: `${n} improvement${n === 1 ? ' was' : 's were'} noticed but not recorded: ${entries}. The verdict stands; the proposal does not exist.`,
    });
  }
  return items;
}

export function withProposalStatus(item, status) {
  return proposalItem({ ...item, id: item.proposalId, status });
}
