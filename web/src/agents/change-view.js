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

// Longest common subsequence walk over two blocks of line ids, as kinds in order.
function matchBlocks(a, b) {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // lcs[i * width + j]: the common run length of a[i..] and b[j..].
  const lcs = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] = a[i] === b[j] ? lcs[(i + 1) * width + j + 1] + 1 : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const kinds = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) {
      kinds.push('context');
      i++;
      j++;
    } else if (i < n && (j >= m || lcs[(i + 1) * width + j] >= lcs[i * width + j + 1])) {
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
