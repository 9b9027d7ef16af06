// The gate's scan with the built-in rule pack: milliseconds per MB for typical code (this
// repository's own sources, repeated to 4 MB) and for single lines built to be hard on a
// regular-expression engine, each at 256 KB and at 1 MB: a linear scan takes the same time per MB
// at both sizes. Then one 1 MB line scanned off the console's thread, from the call to the answer.
// Medians of RUNS (default 5) after one warm-up scan.
//
//   node tests/bench/scan-bench.mjs [RUNS]

import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { scanText } from '../../cli/lib/gate.mjs';
import { activeRules, usePacks } from '../../cli/lib/rules.mjs';
import { scanOffThread } from '../../cli/lib/scanner.mjs';
import { median } from './stats.mjs';

const runs = Number(process.argv[2] ?? 5);
const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const MB = 1024 * 1024;

// The built-in pack alone, whatever this machine's data home holds.
const home = mkdtempSync(join(tmpdir(), 'scan-bench-'));
usePacks(home);

function sources(dir, into = []) {
  for (const name of readdirSync(dir).sort()) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, into);
    else if (/\.(?:mjs|js|vue|cpp|h|sh|json|md)$/.test(name)) into.push(readFileSync(path, 'utf8'));
  }
  return into;
}

// The product's own code without its tests, whose fixtures plant a credential of every kind.
const own = ['cli/lib', 'web/src', 'web/desktop', 'shell', 'console', 'commands', 'links', 'update', 'support']
  .flatMap((dir) => sources(join(ROOT, dir)))
  .join('\n');
const code = own.repeat(Math.ceil((4 * MB) / own.length)).slice(0, 4 * MB);

// One line of `size` characters made of `unit` repeated, after `head`.
const line = (head, unit) => (size) => (head + unit.repeat(Math.ceil(size / unit.length))).slice(0, size);
const adversarial = [
  ['one letter', line('', 'a')],
  ['letters, digits and blanks', line('', 'ab1 ')],
  ['a quoted value never closed', line('password = "', 'a')],
  ['a secret name again and again', line('', 'DB_PASSWORD = ')],
  ['placeholders one after another', line('', 'api_key = "changeme"; ')],
  ['one endless token', line('sk_live_', 'A')],
  ['an address without its host', line('postgres://user:', 'p')],
  ['SQL keywords', line('', 'SELECT ')],
  ['eval calls', line('', 'eval(')],
  ['plain-http hosts', line('', 'http://a.')],
];

function msPer(text, times = runs) {
  scanText('bench.txt', text);
  const samples = [];
  for (let i = 0; i < times; i++) {
    const started = performance.now();
    scanText('bench.txt', text);
    samples.push(performance.now() - started);
  }
  return median(samples) / (text.length / MB);
}

console.log(`built-in pack: ${activeRules().length} rules; medians of ${runs} scans`);
console.log(`typical code, ${(code.length / MB).toFixed(1)} MB in ${code.split('\n').length} lines: ${msPer(code).toFixed(0)} ms/MB`);
console.log('single lines: ms/MB at 256 KB, at 1 MB');
for (const [name, make] of adversarial) {
  console.log(`  ${name.padEnd(32)} ${msPer(make(MB / 4)).toFixed(0).padStart(6)} ${msPer(make(MB)).toFixed(0).padStart(6)}`);
}

const big = line('', 'ab1 ')(MB);
await scanOffThread('bench.txt', big); // starts the worker
const offThread = [];
for (let i = 0; i < runs; i++) {
  const started = performance.now();
  await scanOffThread('bench.txt', big);
  offThread.push(performance.now() - started);
}
console.log(`a 1 MB line off the console's thread, call to answer: ${median(offThread).toFixed(0)} ms`);
rmSync(home, { recursive: true, force: true });
