// The terminal page in the real window against the fake remote service: a planned request whose
// decisions travel with it, a run followed step by step and stopped, an escalated verdict's
// pathways, and the preview pane framing a development server that cannot reach out of its
// sandbox; the review link of a pass. The walk runs in the light and the dark colour scheme, with
// screenshots of each state at 1600×1000 and at the window's minimum size and axe-core on each.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { launch, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { localRecord } from '../lib/observe.mjs';
import { clickButton, openTerminalSignedIn, pressKey, textsOf, typeInto, waitForText } from '../lib/page.mjs';
import {
  DECIDED_TEXT, ESCALATED_REQUEST, PLANNED_REQUEST, SESSION, STOPPABLE_RUN, VERDICT, briefFor, devServerPage,
} from '../lib/terminal-fixtures.mjs';
import { FULL, SCHEMES, resize, stateCapture } from '../lib/terminal-views.mjs';

const TERMINAL = 'corvantine-app://localhost/orchestrators/terminal';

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

async function walkTerminal(scheme) {
  const axeCounts = {};
  const remote = await startRemoteService();
  const dev = await startDevServer();
  const terminal = remote.terminal;
  terminal.sessions.push({ ...SESSION });
  terminal.waits.push({ droviking_id: 'w1', session_id: SESSION.id, path: 'src/payouts/pay.ts', status: 'waiting', degraded: false, sent_at: '2026-03-01T10:00:00Z' });
  terminal.briefFor = briefFor;
  terminal.scriptFor = (text) => (text.startsWith(ESCALATED_REQUEST) ? { verdict: VERDICT } : STOPPABLE_RUN);
  terminal.recheckFor = () => ({ ruleId: 'PAY-7', outcome: 'cleared' });
  const app = await launch({ env: SCHEMES[scheme] });
  try {
    const { session } = app;
    await session.setTimeouts({ script: 30000 });
    const capture = stateCapture(session, scheme, axeCounts);
    const { port: consolePort } = await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
    await resize(...FULL);
    assert.equal(await session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), scheme === 'dark');
    await waitForText(session, '.toolbar-session', SESSION.repo_full_name);
    await capture('empty');

    // The planning pass: ask back once, answer one, skip one, take the insight, build.
    await typeInto(session, '#composer-input', PLANNED_REQUEST);
    await pressKey(session, '#composer-input', 'Enter', { ctrlKey: true });
    await waitForText(session, '[role="dialog"]', 'How often is the draw?');
    assert.deepEqual(terminal.briefs.map((b) => [b.terminalSessionId, b.request]), [[SESSION.id, PLANNED_REQUEST]]);
    await capture('planning');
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
    await capture('planning-ready');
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
    await capture('run');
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
    await capture('verdict');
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
    await capture('pathways');
    await pressKey(session, '[role="dialog"] .table-wrap', 'Enter');
    await waitForText(session, '[role="dialog"] .row-detail', 'Ladder 72 deep · provisional · 1 rung open');
    assert.equal((await textsOf(session, '[role="dialog"] .row-detail')).length, 1);

    // The full review link of the pass lands on this page's table with every analysis open.
    await session.execute("document.querySelector('[role=\"dialog\"] .table-link').click(); return true;");
    await session.waitFor("return document.querySelectorAll('[role=\"dialog\"] .row-detail').length === 3", { timeoutMs: 10000 });
    assert.equal(await session.url(), TERMINAL);
    await capture('pathways-review');
    assert.ok(await clickButton(session, 'Take “Sweepstakes with free entry”', '[role="dialog"]'));
    const cleared = 'Finding PAY-7 cleared: the drovik pack re-scanned the changes this pathway made and no longer finds it.';
    await waitForText(session, '.message-notice', `Pathway taken: Sweepstakes with free entry. ${cleared}`);
    await waitForText(session, '.message-gate .gate-recheck', cleared);
    assert.deepEqual(terminal.taken, [{ drovikingId: 'dv-42', optionId: 'sweeps' }]);

    // The preview pane: a development server on a loopback port, framed and sandboxed.
    const consoleOrigin = `http://127.0.0.1:${consolePort}`;
    const framed = `http://localhost:${dev.port}/`;
    dev.setPage(devServerPage(consoleOrigin, `http://127.0.0.1:${dev.port}/escaped`));
    await typeInto(session, '#preview-address', `localhost:${dev.port}`);
    await session.execute("document.querySelector('#preview-address').form.requestSubmit(); return true;");
    await session.waitFor(`return document.querySelector('.pane-frame')?.getAttribute('src') === arguments[0]`, { args: [framed] });
    await waitUntil(async () => dev.reports.length > 0, 15000, 'the framed page to report');
    const report = dev.reports[0];
    for (const [name, outcome] of Object.entries(report)) assert.match(outcome, /^blocked/, `${name}: ${outcome}`);
    assert.equal(Object.keys(report).length, 9);
    await sleep(500);
    assert.deepEqual(dev.escaped, []);
    assert.equal(await session.url(), TERMINAL);
    // Narrowing the window closes the panel that would cover the conversation; opening it again
    // there, and widening the window, keep the address the user typed.
    const openSide = (name) => async () => {
      assert.equal(await session.execute("return getComputedStyle(document.querySelector('.side')).display"), 'none', 'narrowing closed the panel');
      assert.ok(await clickButton(session, name, '.toolbar'));
    };
    const closeSide = async () => assert.ok(await clickButton(session, 'Close', '.side'));
    await capture('preview', { atMin: openSide('Preview'), fromMin: closeSide });
    assert.equal(await session.execute("return document.querySelector('.pane-frame').getAttribute('src')"), framed);

    for (const [typed, refusal] of [
      ['ftp://files.example.com', 'ftp: is not a page. The pane loads http and https.'],
      ['corvantine-app://localhost/orchestrators/terminal', 'corvantine-app: is not a page. The pane loads http and https.'],
    ]) {
      await typeInto(session, '#preview-address', typed);
      await session.execute("document.querySelector('#preview-address').form.requestSubmit(); return true;");
      await waitForText(session, '#preview-refusal', refusal);
      assert.equal(await session.execute("return document.querySelector('.pane-frame').getAttribute('src')"), framed);
    }
    await capture('preview-refused', { atMin: openSide('Preview'), fromMin: closeSide });

    // The session list with its verdicts and the counsel wait.
    assert.ok(await clickButton(session, 'Sessions', '.toolbar'));
    await waitForText(session, '.sessions', 'Waiting on counsel: src/payouts/pay.ts');
    await waitForText(session, '.sessions .verdict', 'escalate');
    await capture('sessions', { atMin: openSide('Sessions'), fromMin: closeSide });
    assert.ok(await clickButton(session, 'Close', '.side'));
    await capture('conversation');
    console.log(`axe-core findings per state (nodes by impact): ${JSON.stringify(axeCounts)}`);
  } finally {
    await app.stop();
    await dev.close();
    await remote.close();
  }
}

for (const scheme of Object.keys(SCHEMES)) {
  test(`the terminal page in the ${scheme} scheme: planning pass, run progress with stop, pathways and the preview pane`, () =>
    walkTerminal(scheme));
}
