// save_download of a 100 MB body sent by the page's desktop layer through the bridge (as the
// page saves a download: in parts when it is large), written and synced: MB/s and how much the
// shell process's resident memory grows while it saves, against `cp` of the same bytes followed
// by a sync. Run inside Xvfb and a private D-Bus session (see run-all.sh).
//
//   node download-bench.mjs [RUNS]

import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, makeHome, startedOn } from '../e2e/lib/app.mjs';
import { median } from './stats.mjs';

const runs = Number(process.argv[2] ?? 3);
const size = 100 * 1024 * 1024;
const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const home = await makeHome();
const app = await launch({ home });
const speeds = [];
try {
  const { session } = app;
  await session.setTimeouts({ script: 120000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await session.execute(`window.__benchBody = new Uint8Array(${size}); crypto.getRandomValues(window.__benchBody.subarray(0, 65536));`);
  const before = rssKb(app.appPid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rssKb(app.appPid)); }, 5);
  for (let i = 0; i < runs; i++) {
    const ms = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      window.__corvantineAppNet.saveDownload(window.__benchBody, 'bench.bin')
        .then(() => done(performance.now() - t0), (e) => done('failed: ' + e));`);
    if (typeof ms !== 'number') throw new Error(ms);
    speeds.push(size / 1e6 / (ms / 1000));
  }
  clearInterval(sampler);
  const saved = readFileSync(join(home, 'Downloads', 'bench.bin'));
  if (saved.length !== size || saved.compare(Buffer.from(await session.execute(
    'return Array.from(window.__benchBody.subarray(0, 65536));')), 0, 65536, 0, 65536) !== 0) {
    throw new Error('the saved file differs from the body');
  }
  console.log(`through the bridge: median ${median(speeds).toFixed(0)} MB/s (${speeds.map((s) => s.toFixed(0)).join(' ')})`);
  console.log(`shell process: resident ${(before / 1024).toFixed(0)} MB before, at most ${(peak / 1024).toFixed(0)} MB while saving: +${((peak - before) / 1024).toFixed(0)} MB (body ${size / 1048576} MB)`);
} finally {
  await app.stop();
}

const source = join(home, 'cp-source.bin');
writeFileSync(source, Buffer.alloc(size, 7));
const cp = [];
for (let i = 0; i < runs; i++) {
  const target = join(home, `cp-target-${i}.bin`);
  const t0 = process.hrtime.bigint();
  execFileSync('cp', [source, target]);
  execFileSync('sync', ['-f', target]);
  cp.push(size / 1e6 / (Number(process.hrtime.bigint() - t0) / 1e9));
  rmSync(target);
}
console.log(`cp of the same size (with sync): median ${median(cp).toFixed(0)} MB/s`);
console.log(`ratio bridge / cp: ${(median(speeds) / median(cp)).toFixed(2)}`);
rmSync(home, { recursive: true, force: true });
