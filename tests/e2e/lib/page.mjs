// Small page actions for end-to-end cases, run in the real window: typing into a field, pressing a
// key on an element, clicking a button by its text, reading texts.

export const typeInto = (session, selector, text) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.focus();
     el.value = arguments[1];
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    selector,
    text,
  );

export const pressKey = (session, selector, key, modifiers = {}) =>
  session.execute(
    `const el = document.querySelector(arguments[0]) ?? document.activeElement;
     el.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[1], bubbles: true, cancelable: true, ...arguments[2] }));
     return true;`,
    selector,
    key,
    modifiers,
  );

// Clicks the first button (or link) under `scope` whose text contains `text`.
export const clickButton = (session, text, scope = 'body') =>
  session.execute(
    `const button = [...document.querySelectorAll(arguments[1] + ' button, ' + arguments[1] + ' a')]
       .find((b) => b.textContent.includes(arguments[0]) && !b.disabled);
     if (!button) return false;
     button.click();
     return true;`,
    text,
    scope,
  );

export const textsOf = (session, selector) =>
  session.execute('return [...document.querySelectorAll(arguments[0])].map((n) => n.textContent.trim().replace(/\\s+/g, " "))', selector);

export const waitForText = (session, selector, text, timeoutMs = 15000) =>
  session.waitFor(
    `return [...document.querySelectorAll(arguments[0])].some((n) => n.textContent.includes(arguments[1]))`,
    { timeoutMs, args: [selector, text] },
  );

const SIGNED_IN_USER = '0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f';

// Links the console to the fake remote service, stores what the sign-in client keeps after a
// sign-in (an operator's seat cache included), and opens the terminal page signed in. The page
// is loaded again so that the sign-in client starts signed in; this shell announces the local
// record only to its first document, so the new one is handed the record the shell announced.
export async function openTerminalSignedIn(session, remoteOrigin, { localRecord, startedOn }) {
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  const record = await localRecord(session);
  const status = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__corvantineAppNet.fetch('/api/app/connection', { method: 'PUT', headers: { 'content-type': 'application/json' },
       body: JSON.stringify({ host: arguments[0], key: 'cv_e2e_key' }) }).then((r) => done(r.status), (e) => done(String(e)));`,
    remoteOrigin,
  );
  if (status !== 200) throw new Error(`linking the console failed: ${status}`);
  await session.execute(
    `const [userId] = arguments;
     const now = Date.now();
     localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
       access_token: 'e2e-access-token', token_type: 'bearer', expires_in: 3600,
       expires_at: Math.floor(now / 1000) + 3600, refresh_token: 'e2e-refresh-token',
       user: { id: userId, aud: 'authenticated', role: 'authenticated', email: 'e2e@example.invalid' },
     }));
     localStorage.setItem('corvantine:desktop-seats:v1:' + userId, JSON.stringify({ seats: ['operator'], at: now }));
     localStorage.setItem('corvantine:desktop-onboarded:v1:' + userId, '1');
     return true;`,
    SIGNED_IN_USER,
  );
  await session.navigate('corvantine-app://localhost/orchestrators/terminal');
  await session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
  await session.execute(
    `window.__corvantineLocal = arguments[0];
     window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: arguments[0] })); return true;`,
    record,
  );
  return record;
}
