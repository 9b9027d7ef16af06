// The terminal page with a conversation of 2,000 items (long drafts among them) in the real
// window: typing latency (an input event to the next painted frame) and scrolling (the gaps
// between frames while the log scrolls from top to bottom). Run inside Xvfb and a private D-Bus
// session (see run-all.sh).
//
//   node tests/bench/terminal-conversation-bench.mjs [ITEMS] [KEYSTROKES]

import { startRemoteService } from '../fakes/remote/server.mjs';
import { launch, startedOn } from '../e2e/lib/app.mjs';
import { localRecord } from '../e2e/lib/observe.mjs';
import { openTerminalSignedIn } from '../e2e/lib/page.mjs';
import { serializeDraft } from '../../web/src/pages/terminal/logic/drafts.js';
import { percentile } from './stats.mjs';

const [count = 2000, keystrokes = 300] = process.argv.slice(2).map(Number);
const SESSION = { id: 'bench', repo_full_name: 'acme/arcade', working_branch: 'w', default_branch: 'main', head_sha: null, created_at: '2026-03-01T09:00:00Z' };

function conversation(n) {
  const longFile = Array.from({ length: 400 }, (_, i) => `export const line${i} = ${i}; // a long drafted file`).join('\n');
  const droviking = { droviking_id: 'dv', available: true, gate: { decision: 'allow', reason: 'clean' }, pause_scope: [] };
  return Array.from({ length: n }, (_, i) => {
    switch (i % 4) {
      case 0:
        return { type: 'message', content: `Step ${i}: ${'the agent explains what it changed and why. '.repeat(6)}` };
      case 1: {
        const draft = serializeDraft({ version: 1, tool: 'write_file', path: `src/file${i}.ts`, beforeSha: null, content: longFile }).text;
        return { type: 'draft', input: { resumeCommand: draft, droviking } };
      }
      case 2:
        return { type: 'tool', tool: 'edit_file', input: { path: `src/e${i}.ts`, oldText: 'a\nb\nc', newText: 'a\nB\nc\nd' }, output: 'edited' };
      default:
        return { type: 'tool', tool: 'bash', input: { command: 'npm test' }, output: 'Tests 42 passed'.repeat(4) };
    }
  });
}

// Each keystroke: append a character, fire the input event, and wait for the frame after next.
const typing = `
  const [n] = arguments;
  const done = arguments[arguments.length - 1];
  const box = document.querySelector('#composer-input');
  box.focus();
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  (async () => {
    const samples = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
      box.value += i % 40 === 39 ? ' ' : 'a';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      await frame();
      samples.push(performance.now() - start);
    }
    done(samples);
  })();`;

// Scrolls the log from top to bottom in steps of a screen's third, one step a frame.
const scrolling = `
  const done = arguments[arguments.length - 1];
  const log = document.querySelector('[role="log"]');
  log.scrollTop = 0;
  const gaps = [];
  let last = performance.now();
  const step = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (log.scrollTop + log.clientHeight >= log.scrollHeight - 2 || gaps.length > 4000) return done({ gaps, height: log.scrollHeight });
    log.scrollTop += Math.round(log.clientHeight / 3);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

const remote = await startRemoteService();
remote.terminal.sessions.push(SESSION);
remote.terminal.conversations[SESSION.id] = conversation(count);
const app = await launch();
try {
  const { session } = app;
  await session.setTimeouts({ script: 600000 });
  await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
  await session.waitFor("return document.querySelectorAll('.message-row').length > 0", { timeoutMs: 30000 });
  const rendered = await session.execute("return document.querySelectorAll('.message-row').length");
  const keys = (await session.executeAsync(typing, keystrokes)).sort((a, b) => a - b);
  const { gaps, height } = await session.executeAsync(scrolling);
  const sortedGaps = gaps.slice(1).sort((a, b) => a - b);
  console.log(`conversation: ${count} items, ${rendered} rendered at a time, log ${height} px tall`);
  console.log(`machine load average while measuring: ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  console.log(`typing: ${keys.length} keystrokes; latency p50 ${percentile(keys, 0.5).toFixed(1)} ms, p95 ${percentile(keys, 0.95).toFixed(1)} ms, max ${keys.at(-1).toFixed(1)} ms (target p95 <= 50 ms)`);
  if (sortedGaps.length > 0) console.log(`scrolling: ${sortedGaps.length} frames; gap p50 ${percentile(sortedGaps, 0.5).toFixed(1)} ms, p95 ${percentile(sortedGaps, 0.95).toFixed(1)} ms, max ${sortedGaps.at(-1).toFixed(1)} ms; frames over 50 ms: ${sortedGaps.filter((g) => g > 50).length}`);
} finally {
  await app.stop();
  await remote.close();
}
