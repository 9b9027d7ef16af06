// What crosses the terminal's sessions, in the real window against the fake remote service: a
// message while a run goes on changes its course (the run stops, the message goes out with the
// rest of its plan), and answers and runs stay in the session they belong to while another is
// open, where they can still be stopped. In both colour schemes, with screenshots of each new
// state at 1600×1000 and at the window's minimum size and axe-core on each.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { launch, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { localRecord } from '../lib/observe.mjs';
import { clickButton, openTerminalSignedIn, pressKey, typeInto, waitForText } from '../lib/page.mjs';
import { CARRY_ON_HEAD, CARRY_ON_RUN, SESSION, SHOP_SESSION, STOPPABLE_RUN } from '../lib/terminal-fixtures.mjs';
import {
  FULL, SCHEMES, conversationTexts, openConversation, resize, runTitles, stateCapture, waitForSteps,
} from '../lib/terminal-views.mjs';

async function crossSessions(scheme) {
  const remote = await startRemoteService();
  const terminal = remote.terminal;
  terminal.sessions.push({ ...SESSION }, { ...SHOP_SESSION });
  terminal.scriptFor = (text) => (text.startsWith(CARRY_ON_HEAD) ? CARRY_ON_RUN : STOPPABLE_RUN);
  const app = await launch({ env: SCHEMES[scheme] });
  try {
    const { session } = app;
    await session.setTimeouts({ script: 30000 });
    const capture = stateCapture(session, scheme);
    await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
    await resize(...FULL);
    await waitForText(session, '.toolbar-session', SESSION.repo_full_name);
    assert.ok(await clickButton(session, 'Close', '.side'));

    // A message while the run goes on stops it, then goes out with the rest of its plan.
    await typeInto(session, '#composer-input', 'Build the weekly draw');
    assert.ok(await clickButton(session, 'Send as typed', '.composer'));
    await waitForSteps(session, ['built, not saved yet', 'in progress', 'not started']);
    await session.waitFor("return !document.querySelector('.run-stop')?.disabled", { timeoutMs: 10000 });
    await typeInto(session, '#composer-input', 'Make it fortnightly');
    await pressKey(session, '#composer-input', 'Enter');
    await waitUntil(async () => terminal.turns.length === 2, 15000, 'the turn that carries on');
    assert.deepEqual(terminal.stops, [terminal.turns[0].runId]);
    assert.equal(terminal.turns[1].text, `${CARRY_ON_HEAD}\n1. Add the entry form\n2. Wire the draw to the lobby\n\nMake it fortnightly`);
    assert.equal(terminal.briefs.length, 0, 'a message queued behind a run gets no planning pass');
    await waitForText(session, '.run-note', 'Stopped. 1 change kept.');
    await waitForSteps(session, ['built, not saved yet', 'not started']);
    assert.deepEqual(await runTitles(session), ['Run stopped', 'Working']);
    assert.ok(await session.waitFor("const stops = document.querySelectorAll('.run-stop'); return stops.length === 1 && !stops[0].disabled", { timeoutMs: 10000 }));
    assert.ok((await conversationTexts(session)).includes('The run stops first; then this goes to the agent with the rest of its plan.'));
    await capture('course-changed');

    // The other session, while this one's turn is answered: nothing of it lands there.
    const sessionReads = () => remote.requests.filter((r) => r.method === 'GET' && r.url === '/api/terminal/sessions').length;
    await openConversation(session, SHOP_SESSION.repo_full_name);
    assert.deepEqual(await runTitles(session), []);
    const reads = sessionReads();
    terminal.finishRun(terminal.turns[1].runId);
    await waitUntil(async () => sessionReads() > reads, 15000, 'the answer of the other session');
    await sleep(500);
    await waitForText(session, '[role="log"]', 'No messages yet');
    assert.deepEqual(await runTitles(session), []);
    assert.ok(!(await conversationTexts(session)).some((t) => t.includes(CARRY_ON_RUN.reply)));
    assert.ok(await clickButton(session, 'Preview', '.toolbar'));
    await waitForText(session, '.pane-supplies', 'No deployment check on commit bbbbbbb');
    assert.ok(await clickButton(session, 'Close', '.side'));

    // A run here, left going while the first session is shown again.
    await typeInto(session, '#composer-input', 'Add a shop banner');
    assert.ok(await clickButton(session, 'Send as typed', '.composer'));
    await waitForSteps(session, ['built, not saved yet', 'in progress', 'not started']);
    await capture('other-session');
    await openConversation(session, SESSION.repo_full_name);
    await waitForText(session, '[role="log"]', CARRY_ON_RUN.reply);
    assert.deepEqual(await runTitles(session), ['Run stopped', 'Run finished']);
    await waitForText(session, '.message-proposal', 'Improvement proposed — awaits your approval');
    await capture('back-in-session');
    assert.ok(await clickButton(session, 'Approve', '.message-proposal'));
    await waitForText(session, '.message-proposal', 'Improvement approved — it may be built now');
    assert.deepEqual(terminal.proposalDecisions, [{ id: 'p-cache', status: 'approved' }]);

    // The run left going in the other session is still followed, and stops from there.
    await openConversation(session, SHOP_SESSION.repo_full_name);
    await session.waitFor("return !document.querySelector('.run-stop')?.disabled", { timeoutMs: 10000 });
    await pressKey(session, 'body', '.', { ctrlKey: true });
    await waitForText(session, '.run-note', 'Stopped. 1 change kept.');
    assert.deepEqual(terminal.stops, [terminal.turns[0].runId, terminal.turns[2].runId]);
    assert.equal(terminal.turns[2].sessionId, SHOP_SESSION.id);
  } finally {
    await app.stop();
    await remote.close();
  }
}

for (const scheme of Object.keys(SCHEMES)) {
  test(`a change of course mid-run, and answers and runs that stay in their own session (${scheme} scheme)`, () => crossSessions(scheme));
}
