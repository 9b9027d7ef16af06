// Looking at the terminal page's states in the real window: the window's two sizes, a screenshot
// cropped to the window, axe-core with no serious or critical finding, and every control within
// reach at the minimum size; reading its conversation and moving between conversations.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { artifactsDir, sleep } from './app.mjs';
import { axeCheck } from './axe.mjs';
import { clickButton, textsOf, waitForText } from './page.mjs';

const run = promisify(execFile);
export const FULL = [1600, 1000];
export const MIN = [390, 620];
// WebKitGTK follows the GTK theme: a dark one gives the page prefers-color-scheme: dark.
export const SCHEMES = { light: {}, dark: { GTK_THEME: 'Adwaita:dark' } };

async function shellWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  return stdout.trim().split('\n')[0];
}

export async function resize(width, height) {
  const id = await shellWindow();
  await run('xdotool', ['windowsize', id, String(width), String(height)]);
  await sleep(400);
}

// The screen as the user sees it, cropped to the window.
async function shot(session, name) {
  const id = await shellWindow();
  // Two animation frames: the state on screen has been painted, not only laid out.
  await session.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await sleep(400);
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  await mkdir(artifactsDir, { recursive: true });
  await run('import', ['-window', 'root', '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', join(artifactsDir, name)]);
}

// axe-core on the page as it stands; no serious or critical finding. The counts are kept in
// `counts` by state.
async function checkAxe(session, state, counts) {
  const found = await axeCheck(session, `terminal-${state}`);
  counts[state] = found.counts;
  assert.deepEqual(found.blocking, [], `${state}: ${JSON.stringify(found.blocking)}`);
}

// Nothing scrolls the page sideways, and every control lies inside the window or inside a box
// that scrolls to it.
async function checkReachable(session, state) {
  const out = await session.execute(`
    const scrolls = (el) => {
      for (let up = el.parentElement; up; up = up.parentElement) {
        const { overflowX, overflowY } = getComputedStyle(up);
        if ([overflowX, overflowY].some((o) => o === 'auto' || o === 'scroll')) return true;
      }
      return false;
    };
    const sideways = document.documentElement.scrollWidth - document.documentElement.clientWidth;
    // Skip links sit outside the window until focused.
    const outside = [...document.querySelectorAll('button, a[href]:not([href^="#"]), input, textarea, select')]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return (r.right > innerWidth + 1 || r.left < -1 || r.bottom > innerHeight + 1 || r.top < -1) && !scrolls(el);
      })
      .map((el) => el.textContent.trim() || el.id || el.tagName);
    return { sideways, outside };`);
  assert.deepEqual(out, { sideways: 0, outside: [] }, state);
}

// A state at both sizes: axe and a screenshot at 1600×1000, then at the minimum size, where the
// state's content must still fit the width. `atMin` prepares the narrow window (opening a side
// panel that narrowing closed) and `fromMin` undoes it.
export function stateCapture(session, scheme, counts = {}) {
  const suffix = scheme === 'light' ? '' : `-${scheme}`;
  return async (state, { atMin = null, fromMin = null } = {}) => {
    await checkAxe(session, `${state}${suffix}`, counts);
    await shot(session, `terminal-${state}${suffix}.png`);
    await resize(...MIN);
    if (atMin) await atMin();
    await checkReachable(session, `${state} at the minimum size`);
    await checkAxe(session, `${state}-min${suffix}`, counts);
    await shot(session, `terminal-${state}-min${suffix}.png`);
    if (fromMin) await fromMin();
    await resize(...FULL);
  };
}

// The conversation's visible texts, and the titles of its run cards.
export const conversationTexts = (session) => textsOf(session, '[role="log"] .message-text');
export const runTitles = (session) => textsOf(session, '[role="log"] .run-title');
// Waits until the last run card's steps read `words`.
export const waitForSteps = (session, words, timeoutMs = 15000) =>
  session.waitFor(
    `const cards = document.querySelectorAll('[role="log"] .message-run');
     const last = cards[cards.length - 1];
     const words = last ? [...last.querySelectorAll('.run-step .status-chip')].map((n) => n.textContent.trim()).join('|') : '';
     return words === arguments[0] ? words : null;`,
    { timeoutMs, args: [words.join('|')] },
  );

// Opens a conversation from the Sessions panel by the text of its entry, and closes the panel.
export async function openConversation(session, label) {
  if (!(await session.execute("return !!document.querySelector('.sessions')"))) assert.ok(await clickButton(session, 'Sessions', '.toolbar'));
  await waitForText(session, '.sessions', label);
  assert.ok(await clickButton(session, label, '.sessions'));
  await waitForText(session, '.toolbar-session', label);
  assert.ok(await clickButton(session, 'Close', '.side'));
}
