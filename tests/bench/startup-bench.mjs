// Start-up: from exec to the terminal page's load event, the shell against a bare WebKitGTK
// window that loads the same front end from a scheme handler. Runs interleaved; medians.
// Run inside Xvfb and a private D-Bus session (see run-all.sh).
//
//   node startup-bench.mjs BUILD_DIR SPA_DIST [RUNS]

import { chmod, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch } from '../e2e/lib/app.mjs';
import { median } from './stats.mjs';

const [buildDir, spaDist, runsText = '15'] = process.argv.slice(2);
if (!buildDir || !spaDist) {
  console.error('usage: node startup-bench.mjs BUILD_DIR SPA_DIST [RUNS]');
  process.exit(2);
}

const dir = await mkdtemp(join(tmpdir(), 'cv-startup-'));
// Each program is started through a wrapper that notes the wall-clock time of the exec.
async function wrapper(name, command) {
  const path = join(dir, name);
  await writeFile(path, `#!/bin/sh\ndate +%s%N > ${dir}/${name}.exec\nexec ${command}\n`);
  await chmod(path, 0o755);
  return path;
}
const shell = await wrapper('shell', `${buildDir}/corvantine-drovik`);
const bare = await wrapper('bare', `${buildDir}/tests/bench/bare_window ${spaDist}`);

// Milliseconds from exec to the first document's load event.
async function measure(name, binary) {
  const app = await launch({ binary });
  try {
    const loadEnd = await app.session.waitFor(
      `const nav = performance.getEntriesByType('navigation')[0];
       return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0;`,
      { timeoutMs: 60000, intervalMs: 20 });
    const exec = Number(BigInt((await readFile(join(dir, `${name}.exec`), 'utf8')).trim()) / 1000n) / 1000;
    return loadEnd - exec;
  } finally {
    await app.stop();
  }
}

const results = { shell: [], bare: [] };
const runs = Number(runsText);
for (let i = 0; i < runs; i++) {
  results.bare.push(await measure('bare', bare));
  results.shell.push(await measure('shell', shell));
}
const m = { shell: median(results.shell), bare: median(results.bare) };
console.log(`runs: ${runs} each, interleaved`);
console.log(`bare WebKitGTK window: median ${m.bare.toFixed(0)} ms (${results.bare.map((x) => x.toFixed(0)).join(' ')})`);
console.log(`shell: median ${m.shell.toFixed(0)} ms (${results.shell.map((x) => x.toFixed(0)).join(' ')})`);
console.log(`ratio shell / bare: ${(m.shell / m.bare).toFixed(2)}`);
