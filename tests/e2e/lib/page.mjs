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
