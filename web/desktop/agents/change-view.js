// The change view of a held write: the proposed file against the file as it is, windowed to the
// part that matters.
export const WINDOW_LINES = 300;
export const CONTEXT_BEFORE = 3;
export const MATCH_LIMIT = 1500;
export const LINE_CHARS = 240;

// Direction overrides and other invisible controls would make shown text lie about what it
// holds; they are shown by their code instead.
// eslint-disable-next-line no-control-regex
const HIDDEN_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
export const visibleText = (text) => text.replace(HIDDEN_CONTROLS, (c) => `<U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);

const cut = (line) => visibleText(line.length > LINE_CHARS ? line.slice(0, LINE_CHARS) : line);

function splitLines(text) {
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// Lines of the proposal a finding points at; only evidence about this very file counts.
export function flaggedLines(findings, path) {
  const flagged = new Set();
  for (const finding of Array.isArray(findings) ? findings : []) {
    for (const item of Array.isArray(finding?.evidence) ? finding.evidence : []) {
      if (item?.path === path && Number.isInteger(item.line) && item.line > 0) flagged.add(item.line);
    }
  }
  return flagged;
}

const ones32 = (x) => {
  let v = x - ((x >>> 1) & 0x55555555);
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return Math.imul((v + (v >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24;
};

// The common run lengths of suffixes of two blocks of lines, bit-parallel: the blocks are read
// backwards, one row per old line, 32 new lines to a word. After k rows, the zero bits among the
// lowest L bits of the row count the common run of the last k old lines and the last L new
// lines. Every row is computed, but only those of the first `keep` old lines are kept: the walk
// of a window never goes further. Gives common(i, j) for the suffixes a[i..] and b[j..], i <= keep.
function suffixCommon(a, b, keep) {
  const n = a.length;
  const m = b.length;
  const words = Math.max(1, Math.ceil(m / 32));
  // Where each new line stands (bit j is new line m - 1 - j); most lines stand in one place, so
  // a row's match word set is made from these as it is needed rather than kept per line.
  const places = new Map();
  for (let j = 0; j < m; j++) {
    const line = b[m - 1 - j];
    const at = places.get(line);
    if (at === undefined) places.set(line, [j]);
    else at.push(j);
  }
  const match = new Int32Array(words);
  // The rows of the suffixes a[0..] to a[keep..]: k from n - keep to n.
  const kept = Math.min(n, keep) + 1;
  const first = n - kept + 1;
  const rows = new Int32Array(kept * words);
  let row = new Int32Array(words).fill(-1);
  let next = new Int32Array(words);
  for (let k = 1; k <= n; k++) {
    if (k - 1 >= first) rows.set(row, (k - 1 - first) * words);
    const at = places.get(a[n - k]);
    // An old line that is nowhere in the new block leaves the row as it was.
    if (at === undefined) continue;
    for (const j of at) match[j >>> 5] |= 1 << (j & 31);
    let carry = 0;
    for (let w = 0; w < words; w++) {
      // Row' = (row + (row & match)) | (row & ~match), added across words with a carry.
      const v = row[w];
      const u = v & match[w];
      const sum = (v + u + carry) | 0;
      carry = ((v & u) | ((v | u) & ~sum)) >>> 31;
      next[w] = sum | (v ^ u);
    }
    for (const j of at) match[j >>> 5] = 0;
    const done = next;
    next = row;
    row = done;
  }
  rows.set(row, (n - first) * words);
  // zeros[r * (words + 1) + w]: zero bits of kept row r in its words before w.
  const zeros = new Uint16Array(kept * (words + 1));
  for (let r = 0; r < kept; r++) {
    const base = r * (words + 1);
    for (let w = 0; w < words; w++) zeros[base + w + 1] = zeros[base + w] + 32 - ones32(rows[r * words + w]);
  }
  return (i, j) => {
    const r = n - i - first;
    const bits = m - j;
    const whole = bits >>> 5;
    const rest = bits & 31;
    let count = zeros[r * (words + 1) + whole];
    if (rest > 0) count += rest - ones32(rows[r * words + whole] & ((1 << rest) - 1 >>> 0));
    return count;
  };
}

const CONTEXT = 0;
const ADD = 1;
const DEL = 2;

// The first `limit` steps of the walk over two blocks of lines by their longest common
// subsequence, and how many lines the whole walk keeps in common.
function matchBlocks(a, b, limit) {
  const common = suffixCommon(a, b, limit + 1);
  const kinds = [];
  let i = 0;
  let j = 0;
  while ((i < a.length || j < b.length) && kinds.length < limit) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      kinds.push(CONTEXT);
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || common(i + 1, j) >= common(i, j + 1))) {
      kinds.push(DEL);
      i++;
    } else {
      kinds.push(ADD);
      j++;
    }
  }
  return { kinds, kept: common(0, 0) };
}

// The change view of `before` against `after`. Only the window is built: its start is known
// before any matching (the first change is the first line of the middle block), so the walk
// stops at the window's end and the counts come from the length of the common subsequence.
function diffLines(beforeText, afterText, flagged) {
  const oldLines = splitLines(beforeText);
  const newLines = splitLines(afterText);
  let head = 0;
  while (head < oldLines.length && head < newLines.length && oldLines[head] === newLines[head]) head++;
  let tail = 0;
  while (tail < oldLines.length - head && tail < newLines.length - head && oldLines[oldLines.length - 1 - tail] === newLines[newLines.length - 1 - tail]) tail++;
  const oldMiddle = oldLines.slice(head, oldLines.length - tail);
  const newMiddle = newLines.slice(head, newLines.length - tail);
  const changed = oldMiddle.length + newMiddle.length > 0;

  // Lines before the middle block are context, numbered alike on both sides; with no change at
  // all every line is.
  const plainEnd = changed ? head : newLines.length;
  let firstFlag = -1;
  for (const line of flagged) if (line <= plainEnd && (firstFlag < 0 || line - 1 < firstFlag)) firstFlag = line - 1;
  const firstMark = changed ? (firstFlag >= 0 ? Math.min(firstFlag, head) : head) : firstFlag;
  const start = Math.max(0, (firstMark < 0 ? 0 : firstMark) - CONTEXT_BEFORE);
  const end = start + WINDOW_LINES;

  let middle;
  let kept;
  if (oldMiddle.length > MATCH_LIMIT || newMiddle.length > MATCH_LIMIT) {
    kept = 0;
    const wanted = Math.max(0, Math.min(end - head, oldMiddle.length + newMiddle.length));
    middle = Array.from({ length: wanted }, (_, x) => (x < oldMiddle.length ? DEL : ADD));
  } else {
    ({ kinds: middle, kept } = matchBlocks(oldMiddle, newMiddle, Math.max(0, end - head)));
  }
  const middleLength = oldMiddle.length + newMiddle.length - kept;
  const listed = head + middleLength + tail;

  // Old-side numbers count every line that is not added, new-side numbers every line that is
  // not deleted; before the window both run alike.
  const shown = [];
  let oldN = start;
  let newN = start;
  const push = (kind) => {
    if (kind === DEL) {
      oldN++;
      shown.push({ kind: 'del', text: cut(oldLines[oldN - 1]), n: oldN, oldN, flagged: false });
      return;
    }
    newN++;
    const text = cut(newLines[newN - 1]);
    const mark = flagged.has(newN);
    if (kind === ADD) {
      shown.push({ kind: 'add', text, n: newN, newN, flagged: mark });
    } else {
      oldN++;
      shown.push({ kind: 'context', text, n: newN, oldN, newN, flagged: mark });
    }
  };
  for (let index = start; index < Math.min(head, end); index++) push(CONTEXT);
  for (let x = 0; x < middle.length && shown.length < WINDOW_LINES; x++) push(middle[x]);
  if (middle.length === middleLength) for (let t = 0; t < tail && shown.length < WINDOW_LINES; t++) push(CONTEXT);
  return {
    total: newLines.length,
    shown,
    truncated: start > 0 || end < listed,
    diff: true,
    added: newMiddle.length - kept,
    removed: oldMiddle.length - kept,
  };
}

function plainLines(text, flagged) {
  const lines = splitLines(text);
  const smallest = flagged.size > 0 ? Math.min(...flagged) : 0;
  const start = smallest > 260 ? smallest - 20 : 1;
  const end = Math.min(lines.length, start + WINDOW_LINES - 1);
  const shown = [];
  for (let n = start; n <= end; n++) shown.push({ n, text: cut(lines[n - 1]), flagged: flagged.has(n) });
  return { total: lines.length, shown, truncated: start > 1 || end < lines.length, diff: false, added: 0, removed: 0 };
}

// Gives the change view of a held write, or null when the proposal is not text.
export function changeView(held) {
  if (typeof held?.content !== 'string') return null;
  const flagged = flaggedLines(held.findings, held.path);
  const view = typeof held.before === 'string' ? diffLines(held.before, held.content, flagged) : plainLines(held.content, flagged);
  return { newFile: held.file_existed === false, ...view };
}
