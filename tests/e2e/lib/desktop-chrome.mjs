// Reading and operating the workspace's desktop chrome in the real window: the first-run banner,
// the status bar, the Local models page.
import { readFile } from 'node:fs/promises';

// What the user sees, as text.
export const chromeSnapshot = `
  const text = (el) => (el ? el.innerText.replace(/\\s+/g, ' ').trim() : null);
  const q = (s) => document.querySelector(s);
  const segments = {};
  for (const row of document.querySelectorAll('.status-bar [data-segment]')) {
    segments[row.dataset.segment] = { label: text(row.querySelector('.status-chip')), detail: text(row.querySelector('.row-detail')) };
  }
  const models = {};
  for (const row of document.querySelectorAll('[data-model]')) {
    models[row.dataset.model] = { chip: text(row.querySelector('.status-chip')), action: text(row.querySelector('.model-action button')),
      failure: text(row.querySelector('.model-failure')) };
  }
  return {
    path: location.pathname,
    online: navigator.onLine,
    banner: text(q('.first-run-link')),
    bannerStatus: q('.first-run')?.dataset.status ?? null,
    bannerButton: text(q('.first-run-button')),
    summary: text(q('.status-bar .summary-text')),
    live: text(q('.status-bar [role="status"]')),
    segments,
    pageState: q('.local-models')?.dataset.state ?? null,
    badge: text(q('.lm-badge')),
    models,
    queue: text(q('.queue-line')),
    queueButton: text(q('.queue button')),
    addResult: text(q('.add-result')),
  };`;

// Waits until `check(snapshot)` is true; gives that snapshot.
export async function waitForChrome(session, check, { timeoutMs = 20000, what = 'the view' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await session.execute(chromeSnapshot);
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last: ${JSON.stringify(last)}`);
}

// Presses the first button under `scope` whose text is `label`.
export function press(session, scope, label) {
  return session.execute(`
    const [scope, label] = arguments;
    const button = [...document.querySelectorAll(scope + ' button')].find((b) => b.textContent.trim() === label);
    if (!button) return false;
    button.click();
    return true;`, scope, label);
}

export function go(session, to) {
  return session.execute("window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to: arguments[0] } })); return true;", to);
}

export function openStatusDetails(session, open = true) {
  return session.execute(`
    const button = document.querySelector('.status-bar .summary');
    if ((button.getAttribute('aria-expanded') === 'true') !== arguments[0]) button.click();
    return true;`, open);
}

// The fake model server's request log: { at, method, path }.
export async function ollamaRequests(file) {
  const text = await readFile(file, 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((line) => {
    const [at, method, path] = line.split(' ');
    return { at: Number(at), method, path };
  });
}

// Lets the window paint what the page just changed before a screenshot is taken of the screen.
export function afterPaint(session) {
  return session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 400)));`);
}
