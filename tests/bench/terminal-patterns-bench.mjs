// The terminal page's patterns on user text, at the largest size a request may have (20,000
// characters) and at half of it, with inputs built to make a backtracking pattern slow. Linear
// work shows as about twice the time for twice the text; each call must stay far below a frame.
//
//   node tests/bench/terminal-patterns-bench.mjs [ROUNDS]

import { parseDraft, serializeDraft } from '../../web/src/pages/terminal/drafts/drafts.js';
import { planningCheck, splitDecidedBlock } from '../../web/src/pages/terminal/planning/planning-check.js';
import { collapse, looksLikeAskBack } from '../../web/src/pages/terminal/planning/planning-pass.js';
import { checkAddress } from '../../web/src/pages/terminal/preview/preview.js';
import { hoursToShip } from '../../web/src/pages/terminal/options/option-scoring.js';
import { median } from './stats.mjs';

const rounds = Number(process.argv[2] ?? 15);
const BOUND_MS = 25;
const PAGE = 'corvantine-app://localhost/orchestrators/terminal';

const fill = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const draftOf = (content) => `[CORVANTINE_CODE_DRAFT_V1]\n{"version":1,"tool":"write_file","path":"a","beforeSha":null,"content":${JSON.stringify(content)}}`;

// name, function, input builder for a length
const CASES = [
  ['planning check: letters without a word boundary', planningCheck, (n) => fill('a', n)],
  ['planning check: "cash" then a run of blanks and hyphens', planningCheck, (n) => `cash${fill(' -', n - 5)}x`],
  ['planning check: trailing punctuation and blanks after text', planningCheck, (n) => `ok${fill('.!?, \t', n - 3)}x`],
  ['planning check: digits (age numbers)', planningCheck, (n) => fill('1', n)],
  ['planning check: US- repeated (region codes)', planningCheck, (n) => fill('US-', n)],
  ['planning check: near-miss words', planningCheck, (n) => fill('paymen sig-n u ', n)],
  ['ask back: repeated prefixes', looksLikeAskBack, (n) => fill('show me something ', n)],
  ['collapse: white space runs', (t) => collapse(t, 300), (n) => fill(' \n\t', n)],
  ['decided block: many block headings', splitDecidedBlock, (n) => fill('\n\nDecided before building:\n- ', n)],
  ['draft parse: a canonical draft of plain text', parseDraft, (n) => draftOf(fill('a', n - 120))],
  ['draft content: surrogate halves in the wrong order', (t) => serializeDraft({ version: 1, tool: 'write_file', path: 'a', beforeSha: null, content: t }), (n) => fill('\udc00\ud800', n)],
  ['draft serialise: long path-like content', (t) => serializeDraft({ version: 1, tool: 'write_file', path: fill('a/', 1023), beforeSha: null, content: t }), (n) => fill('a/', n)],
  ['address: colons and digits', (t) => checkAddress(t, PAGE), (n) => `:${fill('1', n - 2)}x`],
  ['address: at signs', (t) => checkAddress(t, PAGE), (n) => `${fill('@', n - 2)}:1`],
  ['address: scheme-like letters', (t) => checkAddress(t, PAGE), (n) => fill('a+', n)],
  ['time to ship: digits', (t) => hoursToShip({ timeToShip: t }), (n) => fill('1', n)],
];

function time(fn, input) {
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    fn(input);
    samples.push(performance.now() - start);
  }
  return median(samples);
}

let worst = 0;
let failed = false;
console.log(`median of ${rounds} calls; bound ${BOUND_MS} ms per call at 20,000 characters`);
for (const [name, fn, build] of CASES) {
  const half = time(fn, build(10000));
  const full = time(fn, build(20000));
  worst = Math.max(worst, full);
  const over = full > BOUND_MS;
  failed ||= over;
  console.log(`${over ? 'OVER ' : ''}${name}: 10k ${half.toFixed(3)} ms, 20k ${full.toFixed(3)} ms (×${(full / Math.max(half, 0.001)).toFixed(1)})`);
}
console.log(`slowest call at 20,000 characters: ${worst.toFixed(3)} ms`);
process.exitCode = failed ? 1 : 0;
