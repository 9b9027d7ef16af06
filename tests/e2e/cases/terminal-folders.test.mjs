// A conversation on this computer, in the real window with the real console, the fake model
// server and the fake remote service: a folder chosen in the folder dialog is the conversation's,
// shown beside the message box and on the run's notice; a run held there and decided from a
// session's conversation keeps its lines and its state in its own. In both colour schemes, with
// screenshots of each new state at 1600×1000 and at the window's minimum size and axe-core on
// each.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { startRemoteService } from '../../fakes/remote/server.mjs';
import { launch, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { homeForFolderDialog, pickInFolderDialog } from '../lib/folder-dialog.mjs';
import { localRecord } from '../lib/observe.mjs';
import { clickButton, openTerminalSignedIn, pressKey, typeInto, waitForText } from '../lib/page.mjs';
import { SESSION } from '../lib/terminal-fixtures.mjs';
import { FULL, SCHEMES, conversationTexts, openConversation, resize, stateCapture } from '../lib/terminal-views.mjs';

const run = promisify(execFile);
const readFileText = (path) => readFile(path, 'utf8').catch(() => '');

// A git repository for the agent on this computer.
async function makeRepository() {
  const root = await mkdtemp(join(tmpdir(), 'cv-e2e-terminal-'));
  const repo = join(root, 'arcade-local');
  await mkdir(join(repo, 'src'), { recursive: true });
  await writeFile(join(repo, 'src/notes.md'), '# Notes\n');
  // A sibling whose name begins with the repository's: the dialog then has no single completion
  // to add to the typed path.
  await mkdir(join(root, 'arcade-local-copy'));
  await run('git', ['init', '-q', repo]);
  return { root, repo };
}

// Decides the hold the open card shows.
const decide = `
  const [action, reason] = arguments;
  document.querySelector('[role="dialog"] input[value="' + action + '"]').click();
  return new Promise((resolve) => setTimeout(() => {
    const field = document.querySelector('[role="dialog"] textarea');
    if (field && reason) { field.value = reason; field.dispatchEvent(new Event('input')); }
    document.querySelector('[role="dialog"] form').requestSubmit();
    resolve(true);
  }, 50));`;

async function folderConversation(scheme) {
  const remote = await startRemoteService();
  remote.terminal.sessions.push({ ...SESSION });
  const { root, repo } = await makeRepository();
  const replies = join(root, 'replies.json');
  await writeFile(replies, JSON.stringify([
    { action: 'command', command: 'rm -f notes.tmp' },
    { action: 'write', path: 'src/notes.md', content: '# Notes\n\nThe draw runs every Friday.\n' },
    { action: 'final', text: 'Done: the notes say when the draw runs.' },
  ].map((r) => JSON.stringify(r))));
  const bundle = await makeBundle({ ollama: true });
  const { home, env } = await homeForFolderDialog();
  const app = await launch({ home, binary: bundle.binary, env: { ...env, ...SCHEMES[scheme], FAKE_OLLAMA_REPLIES: replies } });
  try {
    const { session } = app;
    await session.setTimeouts({ script: 30000 });
    const capture = stateCapture(session, scheme);
    await openTerminalSignedIn(session, remote.origin, { localRecord, startedOn });
    await resize(...FULL);
    await waitForText(session, '.toolbar-session', SESSION.repo_full_name);

    // A folder of its own: chosen in the folder dialog, shown beside the message box.
    assert.ok(await clickButton(session, 'Sessions', '.toolbar'));
    await waitForText(session, '.sessions', 'No folder yet.');
    assert.ok(await clickButton(session, 'Choose a folder…', '.sessions'));
    await pickInFolderDialog(repo);
    await waitForText(session, '.toolbar-session', 'arcade-local · on this computer');
    assert.ok(await clickButton(session, 'Close', '.side'));
    await waitForText(session, '.folder-bar', `Runs on this computer in ${repo}`);
    assert.deepEqual(await session.execute("return JSON.parse(localStorage.getItem('corvantine:repo-folders:v1'))"), { 'arcade-local': repo });

    await typeInto(session, '#composer-input', 'Note when the draw runs');
    await pressKey(session, '#composer-input', 'Enter');
    await waitForText(session, '.message-notice', 'Held on this computer until you decide.', 30000);
    await waitForText(session, '.message-notice .local-run', `In ${repo}`);
    await waitForText(session, '.message-notice .local-run .status-chip', 'waiting on you');
    await waitForText(session, '.folder-bar .status-chip', 'waiting on you');
    await capture('local-held');

    // Decided from the session's conversation: what the run does next stays in its own.
    await openConversation(session, SESSION.repo_full_name);
    assert.equal(await session.execute("return !!document.querySelector('.folder-bar')"), false);
    assert.ok(await clickButton(session, 'Pathways (1)', '.terminal-agents'));
    await waitForText(session, '[role="dialog"]', 'Held command');
    await session.execute(decide, 'dismiss_with_reason', 'It removes a scratch file');
    await waitUntil(async () => (await readFileText(join(repo, 'src/notes.md'))).includes('every Friday'), 30000, 'the run to write its note');
    await session.execute("document.querySelector('[role=\"dialog\"] .pathways-head button')?.click(); return true;");
    await sleep(1500);
    const here = await conversationTexts(session);
    assert.ok(!here.some((t) => /on this computer|Done: the notes/.test(t)), `nothing of the local run in the session: ${JSON.stringify(here)}`);

    await openConversation(session, 'arcade-local');
    await waitForText(session, '[role="log"]', 'Done: the notes say when the draw runs.', 15000);
    const there = await conversationTexts(session);
    assert.ok(there.includes('Wrote src/notes.md on this computer'), JSON.stringify(there));
    await waitForText(session, '.message-notice .local-run .status-chip', 'finished');
    await capture('local-back');

    // The Sessions panel lists the folder's conversation with the state of its latest run.
    const openSessions = async () => {
      if (!(await session.execute("return !!document.querySelector('.sessions')"))) assert.ok(await clickButton(session, 'Sessions', '.toolbar'));
      await waitForText(session, '.sessions', 'latest run: finished');
    };
    const closeSessions = async () => assert.ok(await clickButton(session, 'Close', '.side'));
    await openSessions();
    await capture('local-sessions', { atMin: openSessions, fromMin: closeSessions });
  } finally {
    await app.stop();
    await remote.close();
    await bundle.remove();
  }
}

for (const scheme of Object.keys(SCHEMES)) {
  test(`a run on this computer keeps its folder, its lines and its state in its own conversation (${scheme} scheme)`, () =>
    folderConversation(scheme));
}
