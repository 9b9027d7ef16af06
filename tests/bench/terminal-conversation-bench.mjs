// The terminal page with a conversation of 2,000 items (long drafts among them) in the real
// window: typing latency (a key to the end of the next frame, and the page's own work for it) and
// scrolling (each step's task from the scroll event to the end of its frame, and the gaps between
// frames) while the log scrolls from top to bottom. Run inside Xvfb and a private D-Bus session
// (see run-all.sh).
//
//   node tests/bench/terminal-conversation-bench.mjs [ITEMS] [KEYSTROKES]

import { startRemoteService } from '../fakes/remote/server.mjs';
import { launch, startedOn } from '../e2e/lib/app.mjs';
import { localRecord } from '../e2e/lib/observe.mjs';
import { openTerminalSignedIn } from '../e2e/lib/page.mjs';
import { serializeDraft } from '../../web/src/pages/terminal/drafts/drafts.js';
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

// The end of the next frame the page produces: a message posted from an animation-frame callback
// is handled once that frame's style, layout and paint are done.
const afterNextFrame = `
  const afterNextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));`;

// Each keystroke goes through the editor as typing does. Two figures: the page's own work (its
// handlers, the update they cause and the style and layout it needs, forced at once), and the
// latency the user sees, from the key to the end of the next frame.
const typing = `
  const [n] = arguments;
  const done = arguments[arguments.length - 1];
  ${afterNextFrame}
  const box = document.querySelector('#composer-input');
  box.focus();
  box.setSelectionRange(box.value.length, box.value.length);
  (async () => {
    const work = [];
    const latency = [];
    for (let i = 0; i < n; i++) {
      await afterNextFrame();
      const start = performance.now();
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
      document.execCommand('insertText', false, i % 40 === 39 ? ' ' : 'a');
      await Promise.resolve();
      void box.form.offsetHeight;
      work.push(performance.now() - start);
      latency.push((await afterNextFrame()) - start);
    }
    done({ work, latency });
  })();`;

// Scrolls the log down by up to `steps` steps of a screen's third, one step a frame, from where
// it stands. For each step: the page's own work (its scroll listeners run at once, then the
// update they cause and its layout, forced), the time from the scroll event (before the page's
// listeners) to the end of that frame, which is the task the step costs, and the gaps between
// frames.
const scrolling = `
  const [steps] = arguments;
  const done = arguments[arguments.length - 1];
  ${afterNextFrame}
  const log = document.querySelector('[role="log"]');
  const gaps = [];
  const tasks = [];
  const work = [];
  let pending = false;
  const onScroll = (event) => {
    if (event.target !== log || pending) return;
    pending = true;
    const start = performance.now();
    afterNextFrame().then((end) => {
      tasks.push(end - start);
      pending = false;
    });
  };
  window.addEventListener('scroll', onScroll, { capture: true });
  let last = performance.now();
  const step = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 2;
    if (atEnd || gaps.length > steps) {
      window.removeEventListener('scroll', onScroll, { capture: true });
      return afterNextFrame().then(() => done({ gaps, tasks, work, atEnd, height: log.scrollHeight }));
    }
    const start = performance.now();
    log.scrollTop += Math.round(log.clientHeight / 3);
    log.dispatchEvent(new Event('scroll'));
    Promise.resolve().then(() => {
      void log.firstElementChild.offsetHeight;
      work.push(performance.now() - start);
      requestAnimationFrame(step);
    });
  };
  requestAnimationFrame(step);`;

const sorted = (xs) => xs.toSorted((a, b) => a - b);
const summary = (xs) => `p50 ${percentile(xs, 0.5).toFixed(1)} ms, p95 ${percentile(xs, 0.95).toFixed(1)} ms, max ${xs.at(-1).toFixed(1)} ms`;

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
  // In rounds, so that no script call outlasts the driver's answer time on a busy machine.
  const typed = { work: [], latency: [] };
  for (let left = keystrokes; left > 0; left -= 50) {
    const round = await session.executeAsync(typing, Math.min(50, left));
    typed.work.push(...round.work);
    typed.latency.push(...round.latency);
  }
  const length = await session.execute("return document.querySelector('#composer-input').value.length");
  if (length !== keystrokes) throw new Error(`typed ${length} characters of ${keystrokes}`);
  await session.execute("document.querySelector('[role=\"log\"]').scrollTop = 0; return true;");
  const scrolled = { gaps: [], tasks: [], work: [], atEnd: false, height: 0 };
  for (let rounds = 0; !scrolled.atEnd && rounds < 40; rounds++) {
    const round = await session.executeAsync(scrolling, 150);
    scrolled.gaps.push(...round.gaps.slice(1));
    scrolled.tasks.push(...round.tasks);
    scrolled.work.push(...round.work);
    Object.assign(scrolled, { atEnd: round.atEnd, height: round.height });
  }
  if (!scrolled.atEnd) throw new Error('the log did not reach its end');
  const { height } = scrolled;
  const work = sorted(typed.work);
  const latency = sorted(typed.latency);
  const frames = sorted(scrolled.gaps);
  const steps = sorted(scrolled.tasks);
  const scrollWork = sorted(scrolled.work);
  console.log(`conversation: ${count} items, ${rendered} rendered at a time, log ${height} px tall`);
  console.log(`machine load average while measuring: ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  console.log(`typing: ${latency.length} keystrokes; key to next frame ${summary(latency)} (target p95 <= 50 ms); page work ${summary(work)}`);
  console.log(`scrolling: ${steps.length} steps; page work ${summary(scrollWork)}, over 50 ms: ${scrollWork.filter((t) => t > 50).length}; scroll event to end of frame ${summary(steps)}, over 50 ms: ${steps.filter((t) => t > 50).length}`);
  console.log(`scrolling: ${frames.length} frames; gap between frames ${summary(frames)}; over 50 ms: ${frames.filter((g) => g > 50).length}`);
} finally {
  await app.stop();
  await remote.close();
}
