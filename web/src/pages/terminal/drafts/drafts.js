// Agent code drafts: the one-line draft format, its validation, and the draft card the
// conversation shows for a recorded draft.

export const DRAFT_MARKER = '[CORVANTINE_CODE_DRAFT_V1]';
export const DRAFT_MAX = 20000;
const PATH_MAX = 1024;
const SURFACE = 'terminal-code-draft';
const SHAPES = {
  write_file: ['version', 'tool', 'path', 'beforeSha', 'content'],
  edit_file: ['version', 'tool', 'path', 'beforeSha', 'oldText', 'newText'],
};
const DEFAULT_REASON = 'Inspect the recorded Pathways decision before applying this draft.';

// Single character classes only, so every test is linear in the text's length.
const PATH_FORBIDDEN = /[\\:~%;&|<>$`\u0000-\u001f\u007f]/;
const TEXT_FORBIDDEN = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const SHA256 = /^[0-9a-f]{64}$/;

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// A ".git" segment in any letter case is refused too: a draft must never reach the repository's
// own metadata (a hook there runs on the next commit).
export function isValidDraftPath(path) {
  if (typeof path !== 'string' || path.length === 0 || path.length > PATH_MAX) return false;
  if (PATH_FORBIDDEN.test(path)) return false;
  return path
    .split('/')
    .every((segment) => segment !== '' && segment !== '.' && segment !== '..' && segment.toLowerCase() !== '.git');
}

function isValidText(text, { nonEmpty = false } = {}) {
  if (typeof text !== 'string' || text.length > DRAFT_MAX) return false;
  if (nonEmpty && text.length === 0) return false;
  return !TEXT_FORBIDDEN.test(text) && !LONE_SURROGATE.test(text);
}

// Gives { text } or { error } with one of the draft failure codes.
export function serializeDraft(input) {
  if (!isPlainObject(input) || input.version !== 1 || !Object.hasOwn(SHAPES, input.tool)) {
    return { error: 'terminal_draft_invalid' };
  }
  const shape = SHAPES[input.tool];
  if (Object.keys(input).some((key) => !shape.includes(key))) return { error: 'terminal_draft_invalid' };
  if (!isValidDraftPath(input.path)) return { error: 'terminal_draft_invalid_path' };
  const sha = input.beforeSha;
  const shaOk = (typeof sha === 'string' && SHA256.test(sha)) || (sha === null && input.tool === 'write_file');
  if (!shaOk) return { error: 'terminal_draft_invalid_precondition' };
  const textsOk =
    input.tool === 'write_file'
      ? isValidText(input.content)
      : isValidText(input.oldText, { nonEmpty: true }) && isValidText(input.newText);
  if (!textsOk) return { error: 'terminal_draft_invalid_content' };
  const ordered = Object.fromEntries(shape.map((key) => [key, input[key]]));
  const text = `${DRAFT_MARKER}\n${JSON.stringify(ordered)}`;
  if (text.length > DRAFT_MAX) return { error: 'terminal_draft_too_large' };
  return { text, draft: ordered };
}

// The normalised draft of a canonical draft text, or null; never throws.
export function parseDraft(text) {
  if (typeof text !== 'string' || text.length > DRAFT_MAX || !text.startsWith(`${DRAFT_MARKER}\n`)) return null;
  let value;
  try {
    value = JSON.parse(text.slice(DRAFT_MARKER.length + 1));
  } catch {
    return null;
  }
  const result = serializeDraft(value);
  return result.text === text ? result.draft : null;
}

export function draftTitle(text) {
  const draft = parseDraft(text);
  return draft ? `Agent-drafted change · ${draft.path}` : text;
}

// A text's lines; the empty line after a trailing line feed is not one.
export function textLines(text) {
  const lines = text.split('\n');
  if (lines.length > 1 && lines.at(-1) === '') lines.pop();
  return lines;
}

export function changeLines(draft) {
  const mark = (sign, text) => textLines(text).map((line) => ({ sign, text: line }));
  return draft.tool === 'edit_file'
    ? [...mark('-', draft.oldText), ...mark('+', draft.newText)]
    : mark('+', draft.content);
}

// Lower case, "/"-separated segments without empty and "." ones: "./src//Pay/" → ["src", "pay"].
function pathSegments(path) {
  return path
    .trim()
    .toLowerCase()
    .split('/')
    .filter((segment) => segment !== '' && segment !== '.');
}

const startsWithSegments = (whole, head) => head.every((segment, index) => whole[index] === segment);

// A pause scope entry holds a path when either text contains the other ("src/pay" holds
// "src/payouts/x.ts"), or when one lies under the other by whole segments once "./", "/" and
// case are set aside (so a root entry, "/" or "./", holds every path). Holding too much only asks
// the user once more; holding too little would let the gate's paused draft read as ready.
export function isBlockedByScope(scope, path) {
  if (!Array.isArray(scope)) return false;
  const lowered = path.toLowerCase();
  const target = pathSegments(path);
  return scope.some((entry) => {
    if (typeof entry !== 'string' || entry.trim() === '') return false;
    const text = entry.trim().toLowerCase();
    if (text.includes(lowered) || lowered.includes(text)) return true;
    const held = pathSegments(entry);
    return startsWithSegments(target, held) || startsWithSegments(held, target);
  });
}

const isSet = (value) => value !== null && value !== undefined && value !== '';

// Fails closed: an unreadable expiry counts as expired, and only an allowed draft or an approved
// escalation is ready.
export function draftStatus(record, path, now = Date.now()) {
  if (isSet(record.consumed_at)) return 'spent';
  if (isSet(record.expires_at)) {
    const expires = Date.parse(record.expires_at);
    if (!(expires > now)) return 'expired';
  }
  if (record.droviking_available !== true) return 'unavailable';
  if (record.gate_decision === 'deny') return 'denied';
  if (isBlockedByScope(record.pause_scope, path)) return 'held';
  const approvedEscalation = record.gate_decision === 'escalate' && isSet(record.approved_at);
  return record.gate_decision === 'allow' || approvedEscalation ? 'ready' : 'held';
}

const nonEmptyText = (value) => (typeof value === 'string' && value !== '' ? value : null);

export function draftCard(record, now = Date.now()) {
  if (!isPlainObject(record) || record.surface !== SURFACE) return null;
  const draft = parseDraft(record.command);
  if (!draft) return null;
  const card = {
    kind: 'draft',
    path: draft.path,
    drovikingId: record.id,
    resumeCommand: record.command,
    lines: changeLines(draft),
    status: draftStatus(record, draft.path, now),
    decision: record.gate_decision,
    blockedByScope: isBlockedByScope(record.pause_scope, draft.path),
    reason: nonEmptyText(record.droviking_unavailable_reason) ?? nonEmptyText(record.gate_reason) ?? DEFAULT_REASON,
    referralRef: record.referral_ref ?? null,
    referralEligible: false,
    licenseRelevant: record.license_relevant === true,
    risk: typeof record.recommended_risk === 'number' ? record.recommended_risk : null,
  };
  if (record.legal_diff !== undefined && record.legal_diff !== null) card.legalDiff = record.legal_diff;
  return card;
}
