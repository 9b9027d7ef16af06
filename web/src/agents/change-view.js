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
  return (((v + (v >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
};

// The common run lengths of every pair of suffixes of two blocks of line ids, bit-parallel: the
// blocks are read backwards, one row per old line, 32 new lines to a word. After k rows, the
// zero bits among the lowest L bits of the row count the common run of the last k old lines and
// the last L new lines. Gives common(i, j) for the suffixes a[i..] and b[j..].
function suffixCommon(a, b) {
  const n = a.length;
  const m = b.length;
  const words = Math.max(1, Math.ceil(m / 32));
  const masks = new Map();
  for (let j = 0; j < m; j++) {
    const id = b[m - 1 - j];
    let mask = masks.get(id);
    if (mask === undefined) masks.set(id, (mask = new Uint32Array(words)));
    mask[j >>> 5] |= 1 << (j & 31);
  }
  const rows = new Uint32Array((n + 1) * words).fill(0xffffffff, 0, words);
  // zeros[k * (words + 1) + w]: zero bits of row k in its words before w.
  const zeros = new Uint16Array((n + 1) * (words + 1));
  const none = new Uint32Array(words);
  for (let k = 1; k <= n; k++) {
    const match = masks.get(a[n - k]) ?? none;
    const from = (k - 1) * words;
    const to = k * words;
    let carry = 0;
    let borrow = 0;
    for (let w = 0; w < words; w++) {
      const v = rows[from + w];
      const u = (v & match[w]) >>> 0;
      const sum = v + u + carry;
      carry = sum > 0xffffffff ? 1 : 0;
      let diff = v - u - borrow;
      borrow = diff < 0 ? 1 : 0;
      if (borrow) diff += 0x100000000;
      rows[to + w] = ((sum >>> 0) | diff) >>> 0;
    }
  }
  for (let k = 0; k <= n; k++) {
    const base = k * (words + 1);
    for (let w = 0; w < words; w++) zeros[base + w + 1] = zeros[base + w] + 32 - ones32(rows[k * words + w]);
  }
  return (i, j) => {
    const k = n - i;
    const bits = m - j;
    const whole = bits >>> 5;
    const rest = bits & 31;
    let count = zeros[k * (words + 1) + whole];
    if (rest > 0) count += rest - ones32(rows[k * words + whole] & ((1 << rest) - 1 >>> 0));
    return count;
  };
}

// The walk over two blocks of line ids by their longest common subsequence, as kinds in order.
function matchBlocks(a, b) {
  const common = suffixCommon(a, b);
  const kinds = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      kinds.push('context');
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || common(i + 1, j) >= common(i, j + 1))) {
      kinds.push('del');
      i++;
    } else {
      kinds.push('add');
      j++;
    }
  }
  return kinds;
}

function diffLines(beforeText, afterText, flagged) {
  const oldLines = splitLines(beforeText);
  const newLines = splitLines(afterText);
  let head = 0;
  while (head < oldLines.length && head < newLines.length && oldLines[head] === newLines[head]) head++;
  let tail = 0;
  while (tail < oldLines.length - head && tail < newLines.length - head && oldLines[oldLines.length - 1 - tail] === newLines[newLines.length - 1 - tail]) tail++;
  const oldMiddle = oldLines.slice(head, oldLines.length - tail);
  const newMiddle = newLines.slice(head, newLines.length - tail);

  let middle;
  if (oldMiddle.length > MATCH_LIMIT || newMiddle.length > MATCH_LIMIT) {
    middle = [...oldMiddle.map(() => 'del'), ...newMiddle.map(() => 'add')];
  } else {
    // Whole lines compare as small integers, so the matching touches no strings.
    const ids = new Map();
    const idOf = (line) => {
      let id = ids.get(line);
      if (id === undefined) ids.set(line, (id = ids.size));
      return id;
    };
    middle = matchBlocks(oldMiddle.map(idOf), newMiddle.map(idOf));
  }
  const kinds = [...Array(head).fill('context'), ...middle, ...Array(tail).fill('context')];

  const lines = [];
  let oldN = 0;
  let newN = 0;
  let oi = 0;
  let ni = 0;
  let added = 0;
  let removed = 0;
  for (const kind of kinds) {
    if (kind === 'del') {
      oldN++;
      removed++;
      lines.push({ kind, text: cut(oldLines[oi++]), n: oldN, oldN, flagged: false });
    } else if (kind === 'add') {
      newN++;
      added++;
      lines.push({ kind, text: cut(newLines[ni++]), n: newN, newN, flagged: flagged.has(newN) });
    } else {
      oldN++;
      newN++;
      oi++;
      lines.push({ kind, text: cut(newLines[ni++]), n: newN, oldN, newN, flagged: flagged.has(newN) });
    }
  }
  const first = lines.findIndex((line) => line.kind !== 'context' || line.flagged);
  const start = Math.max(0, (first < 0 ? 0 : first) - CONTEXT_BEFORE);
  const shown = lines.slice(start, start + WINDOW_LINES);
  return {
    total: newLines.length,
    shown,
    truncated: start > 0 || start + WINDOW_LINES < lines.length,
    diff: true,
    added,
    removed,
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
