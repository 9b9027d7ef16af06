import { afterAll, beforeAll } from 'vitest';

// happy-dom lays nothing out, and the terminal's conversation renders only what fits its height:
// give every element a window's size for the tests of a file.
export function giveElementsAWindowSize() {
  const saved = {};
  beforeAll(() => {
    for (const [name, value] of [['clientHeight', 600], ['clientWidth', 800], ['offsetHeight', 60]]) {
      saved[name] = Object.getOwnPropertyDescriptor(HTMLElement.prototype, name);
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
    }
  });
  afterAll(() => {
    for (const [name, descriptor] of Object.entries(saved)) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      else delete HTMLElement.prototype[name];
    }
  });
}
