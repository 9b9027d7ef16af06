// The terminal page in the real window against the fake remote service: a planned request whose
// decisions travel with it, a run followed step by step and stopped, an escalated verdict's
// pathways, and the preview pane framing a development server that cannot reach out of its
// sandbox. Screenshots of each state at 1600×1000 and at the window's minimum size; axe-core on each.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { test } from 'node:test';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { artifactsDir, launch, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { localRecord } from '../lib/observe.mjs';
import { clickButton, openTerminalSignedIn, pressKey, textsOf, typeInto, waitForText } from '../lib/page.mjs';
import {
  DECIDED_TEXT, ESCALATED_REQUEST, PLANNED_REQUEST, SESSION, STOPPABLE_RUN, VERDICT, briefFor, devServerPage,
} from '../lib/terminal-fixtures.mjs';

const run = promisify(execFile);
const TERMINAL = 'corvantine-app://localhost/orchestrators/terminal';

async function shellWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  return stdout.trim().split('\n')[0];
}

async function resize(width, height) {
  const id = await shellWindow();
  await run('xdotool', ['windowsize', id, String(width), String(height)]);
  await sleep(400);
}

// The screen as the user sees it, cropped to the window.
async function shot(session, name) {
  const id = await shellWindow();
  // Two animation frames: the state on screen has been painted, not only laid out.
  await session.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await sleep(800);
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  await mkdir(artifactsDir, { recursive: true });
  await run('import', ['-window', 'root', '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', join(artifactsDir, name)]);
}

// axe-core on the page as it stands; no serious or critical finding.
const axeCounts = {};
async function checkAxe(session, state) {
  const { counts, blocking } = await axeCheck(session, `terminal-${state}`);
  axeCounts[state] = counts;
  assert.deepEqual(blocking, [], `${state}: ${JSON.stringify(blocking)}`);
}

function startDevServer() {
  const reports = [];
  const escaped = [];
  let page = '';
  const server = createServer((req, res) => {
    if (req.url === '/report' && req.method === 'POST') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => { reports.push(JSON.parse(body)); res.end('ok'); });
      return;
    }
    if (req.url.startsWith('/escaped')) escaped.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port, reports, escaped, setPage: (p) => { page = p; },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

test('the terminal page: planning pass, run progress with stop, pathways and the preview pane', async () => {
  const remote = await startRemoteService();
  const dev = await startDevServer();
  const terminal = remote.terminal;
  terminal.sessions.push({ ...SESSION });
  terminal.waits.push({ droviking_id: 'w1', session_id: SESSION.id, path: 'src/payouts/pay.ts', status: 'waiting', degraded: false, sent_at: '2026-03-01T10:00:00Z' });
  terminal.briefFor = briefFor;
  terminal.scriptFor = (text) => (text.startsWith(ESCALATED_REQUEST) ? { verdict: VERDICT } : STOPPABLE_RUN);
  const app = await launch();
  try {
    const { session } = app;
    await session.setTimeouts({ script: 30000 });
    const { port: consolePort } = await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
    await resize(1600, 1000);
    await waitForText(session, '.toolbar-session', SESSION.repo_full_name);
    await checkAxe(session, 'empty conversation, preview beside');
    await shot(session, 'terminal-empty-1600.png');

    // The planning pass: ask back once, answer one, skip one, take the insight, build.
    await typeInto(session, '#composer-input', PLANNED_REQUEST);
    await pressKey(session, '#composer-input', 'Enter', { ctrlKey: true });
    await waitForText(session, '[role="dialog"]', 'How often is the draw?');
    assert.deepEqual(terminal.briefs.map((b) => [b.terminalSessionId, b.request]), [[SESSION.id, PLANNED_REQUEST]]);
    await checkAxe(session, 'planning sheet');
    await shot(session, 'terminal-planning-1600.png');
    await typeInto(session, '#plan-answer', 'other options?');
    await session.execute("document.querySelector('#plan-answer').form.requestSubmit(); return true;");
    await waitForText(session, '[role="dialog"] .option', 'Fortnightly');
    assert.equal(terminal.briefs.length, 2);
    assert.deepEqual(terminal.briefs[1].history.map((m) => m.role), ['assistant', 'user']);
    const labels = await textsOf(session, '[role="dialog"] .option-label');
    assert.deepEqual(labels, ['Weekly', 'Fortnightly', 'Daily'], 'a window of three from the recommended option');
    await pressKey(session, '[role="dialog"] .sheet', '2');
    await waitForText(session, '[role="dialog"]', 'Who can enter?');
    assert.ok(await clickButton(session, 'Skip', '[role="dialog"]'));
    await waitForText(session, '[role="dialog"]', 'Your project already verifies ages');
    assert.ok(await clickButton(session, 'Add to the build', '[role="dialog"]'));
    await waitForText(session, '[role="dialog"]', 'Ready to build');
    await pressKey(session, '[role="dialog"] .sheet', 'Enter', { ctrlKey: true });
    await waitUntil(async () => terminal.turns.length === 1, 10000, 'the planned turn');
    assert.equal(terminal.turns[0].text, DECIDED_TEXT);
    await waitForText(session, '.message-notice', 'Asked 2 things, used 1 insight.');

    // Run progress: the plan's steps change state as the scripted events arrive; one stop request.
    await session.waitFor(
      `const words = [...document.querySelectorAll('.run-step .status-chip')].map((n) => n.textContent.trim());
       return words.join('|') === 'built, not saved yet|in progress|not started' ? words : null;`,
      { timeoutMs: 15000 },
    );
    await checkAxe(session, 'run in progress');
    await shot(session, 'terminal-run-1600.png');
    await session.waitFor("return !document.querySelector('.run-stop')?.disabled", { timeoutMs: 10000 });
    await pressKey(session, 'body', '.', { ctrlKey: true });
    await waitForText(session, '.run-note', 'Stopped. 1 change kept.');
    await pressKey(session, 'body', '.', { ctrlKey: true });
    await sleep(500);
    assert.deepEqual(terminal.stops, [terminal.turns[0].runId]);
    assert.equal(remote.requests.filter((r) => r.method === 'POST' && r.url.endsWith('/stop')).length, 1);
    assert.deepEqual(await textsOf(session, '.run-step .status-chip'), ['built, not saved yet', 'not started', 'not started']);

    // An escalated verdict: the options table with scores, tiers and the recommended pathway.
    await typeInto(session, '#composer-input', ESCALATED_REQUEST);
    assert.ok(await clickButton(session, 'Send as typed', '.composer'));
    await waitForText(session, '.message-gate', 'Escalated to you. Rule PAY-7:');
    assert.deepEqual(terminal.briefs.length, 2, 'sent as typed: no planning pass');
    assert.ok(await clickButton(session, 'Compare 3 pathways', '.message-gate'));
    await waitForText(session, '[role="dialog"]', '3 pathways');
    const rows = await session.execute(`return [...document.querySelectorAll('[role="dialog"] tbody tr:not(.row-detail)')]
      .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim().replace(/\\s+/g, ' ')))`);
    assert.deepEqual(rows.map((r) => [r[0], r[2]]), [
      ['1', 'S · 903 of 1000 · Strongest way through'],
      ['2', 'A · 740 of 1000 · Strong'],
      ['3', 'B · 480 of 1000 · Workable'],
    ]);
    assert.match(rows[0][1], /lowest score/);
    assert.match(rows[1][1], /recommended/);
    await checkAxe(session, 'options table');
    await shot(session, 'terminal-pathways-1600.png');
    await pressKey(session, '[role="dialog"] .table-wrap', 'Enter');
    await waitForText(session, '[role="dialog"] .row-detail', 'Ladder 72 deep · provisional · 1 rung open');
    assert.ok(await clickButton(session, 'Take “Sweepstakes with free entry”', '[role="dialog"]'));
    await waitForText(session, '.message-notice', 'Pathway taken: Sweepstakes with free entry.');
    assert.deepEqual(terminal.taken, [{ drovikingId: 'dv-42', optionId: 'sweeps' }]);

    // The preview pane: a development server on a loopback port, framed and sandboxed.
    const consoleOrigin = `http://127.0.0.1:${consolePort}`;
    dev.setPage(devServerPage(consoleOrigin, `http://127.0.0.1:${dev.port}/escaped`));
    await typeInto(session, '#preview-address', `localhost:${dev.port}`);
    await session.execute("document.querySelector('#preview-address').form.requestSubmit(); return true;");
    await session.waitFor(`return document.querySelector('.pane-frame')?.getAttribute('src') === arguments[0]`, { args: [`http://localhost:${dev.port}/`] });
    await waitUntil(async () => dev.reports.length > 0, 15000, 'the framed page to report');
    const report = dev.reports[0];
    for (const [name, outcome] of Object.entries(report)) assert.match(outcome, /^blocked/, `${name}: ${outcome}`);
    assert.equal(Object.keys(report).length, 9);
    await sleep(500);
    assert.deepEqual(dev.escaped, []);
    assert.equal(await session.url(), TERMINAL);
    await checkAxe(session, 'preview pane framing a dev server');
    await shot(session, 'terminal-preview-1600.png');

    for (const [typed, refusal] of [
      ['ftp://files.example.com', 'ftp: is not a page. The pane loads http and https.'],
      ['corvantine-app://localhost/orchestrators/terminal', 'corvantine-app: is not a page. The pane loads http and https.'],
    ]) {
      await typeInto(session, '#preview-address', typed);
      await session.execute("document.querySelector('#preview-address').form.requestSubmit(); return true;");
      await waitForText(session, '#preview-refusal', refusal);
      assert.equal(await session.execute("return document.querySelector('.pane-frame').getAttribute('src')"), `http://localhost:${dev.port}/`);
    }

    // The window's minimum size: the side panel overlays the conversation and nothing scrolls sideways.
    await resize(390, 620);
    await shot(session, 'terminal-preview-390.png');
    assert.ok(await clickButton(session, 'Sessions', '.toolbar'));
    await waitForText(session, '.sessions', 'Waiting on counsel: src/payouts/pay.ts');
    await checkAxe(session, 'sessions at the minimum size');
    await waitForText(session, '.sessions .verdict', 'escalate');
    await shot(session, 'terminal-sessions-390.png');
    assert.ok(await clickButton(session, 'Close', '.side'));
    const sideways = await session.execute('return document.documentElement.scrollWidth - document.documentElement.clientWidth');
    assert.equal(sideways, 0);
    await checkAxe(session, 'conversation at the minimum size');
    await shot(session, 'terminal-conversation-390.png');
    console.log(`axe-core findings per state (nodes by impact): ${JSON.stringify(axeCounts)}`);
  } finally {
    await app.stop();
    await dev.close();
    await remote.close();
  }
});
