// URL parsing and serialization: the shell's parser (url_bench) against Node's own `new URL` on
// the URL test data's inputs with their bases, in short runs taken turn about so that both meet
// the same load; URLs per second (median and best run) and the ratios. Every run, Node's too, is
// a process of its own: on some machines a whole process runs fast or slow depending on where
// it lands, so one long-lived Node process would be measured in one such state only.
// The cases are those the data expects to parse and Node parses: failures cost a thrown
// exception in Node, which would say little about parsing.
//
//   node url-bench.mjs BUILD_DIR [RUNS] [SECONDS_PER_RUN]     (default 20 runs of 0.25 s each)
//   node url-bench.mjs --node-run CASES_JSON SECONDS          (one Node run; used by the above)

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { median } from './stats.mjs';

if (process.argv[2] === '--node-run') {
  const [casesPath, secondsText] = process.argv.slice(3);
  const cases = JSON.parse(readFileSync(casesPath, 'utf8'));
  nodeRun(cases, Number(secondsText)); // warms up the JIT
  console.log(JSON.stringify(nodeRun(cases, Number(secondsText))));
  process.exit(0);
}

const [buildDir, runsText = '20', secondsText = '0.25'] = process.argv.slice(2);
if (!buildDir) {
  console.error('usage: node url-bench.mjs BUILD_DIR [RUNS] [SECONDS_PER_RUN]');
  process.exit(2);
}
const runs = Number(runsText);
const seconds = Number(secondsText);

// The data lives beside the repository: $CV_SHARED_DIR, else ../shared.
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const dataPath = join(process.env.CV_SHARED_DIR ?? join(repo, '../shared'), 'url/urltestdata.json');
if (!existsSync(dataPath)) {
  console.error('url/urltestdata.json not found');
  process.exit(1);
}

const parses = (input, base) => {
  try {
    new URL(input, base ?? undefined);
    return true;
  } catch {
    return false;
  }
};
const data = JSON.parse(await readFile(dataPath, 'utf8'));
const cases = data
  .filter((c) => typeof c === 'object' && !c.failure)
  .map((c) => [c.input, c.base])
  .filter(([input, base]) => parses(input, base));
const skipped = data.filter((c) => typeof c === 'object' && !c.failure).length - cases.length;

function nodeRun(cases, seconds) {
  let passes = 0;
  let hrefBytes = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < seconds * 1000) {
    hrefBytes = 0;
    for (const [input, base] of cases) {
      hrefBytes += new URL(input, base ?? undefined).href.length;
    }
    passes += 1;
    elapsed = performance.now() - start;
  }
  return { per_second: (passes * cases.length) / (elapsed / 1000), href_bytes: hrefBytes };
}

const dir = await mkdtemp(join(tmpdir(), 'cv-url-bench-'));
try {
  const casesPath = join(dir, 'cases.json');
  await writeFile(casesPath, JSON.stringify(cases));
  const runOf = (program, args) => JSON.parse(execFileSync(program, args, { encoding: 'utf8' }));
  const cppRun = () => runOf(join(buildDir, 'tests/bench/url_bench'), [casesPath, String(seconds)]);
  const nodeProcessRun = () =>
    runOf(process.execPath, [fileURLToPath(import.meta.url), '--node-run', casesPath, String(seconds)]);

  const cpp = [];
  const node = [];
  for (let i = 0; i < runs; i += 1) {
    cpp.push(cppRun());
    node.push(nodeProcessRun());
  }
  const rate = (n) => `${(n / 1e6).toFixed(2)} M URLs/s`;
  const summary = (results) => {
    const rates = results.map((r) => r.per_second);
    return { median: median(rates), best: Math.max(...rates) };
  };
  const shell = summary(cpp);
  const own = summary(node);
  console.log(`${cases.length} cases (${skipped} that Node refuses left out), ${runs} runs of ${seconds} s each`);
  console.log(`shell parser: median ${rate(shell.median)}, best ${rate(shell.best)}`);
  console.log(`node new URL: median ${rate(own.median)}, best ${rate(own.best)}`);
  console.log(`ratio shell/node: median ${(shell.median / own.median).toFixed(2)}x, best ${(shell.best / own.best).toFixed(2)}x`);
  const { failures, href_bytes: cppBytes } = cpp[0];
  const nodeBytes = node[0].href_bytes;
  if (failures > 0 || cppBytes !== nodeBytes) {
    console.log(`note: the shell's parser refused ${failures} of these cases; serialized bytes shell ${cppBytes}, node ${nodeBytes}`);
  }
} finally {
  await rm(dir, { recursive: true, force: true });
}
