// Shared fakes for the desktop modules' tests: a window, a shell bridge and a fetch that
// answers from a table of handlers.
import { vi } from 'vitest';

export class FakeWindow extends EventTarget {
  constructor(url = 'corvantine-app://localhost/orchestrators/terminal') {
    super();
    this.location = new URL(url);
    this.opened = [];
  }
  open(url, target, features) {
    this.opened.push({ url, target, features });
    return null;
  }
  emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}

// A bridge whose commands answer from `handlers` (name -> function(args, options)); a name
// without a handler is rejected the way the shell rejects an unknown command.
export function fakeBridge(handlers = {}) {
  const calls = [];
  return {
    calls,
    invoke: vi.fn(async (name, args, options) => {
      calls.push({ name, args, options });
      if (!(name in handlers)) throw `Command ${name} not found`;
      return handlers[name](args, options);
    }),
  };
}

export function jsonResponse(body, status = 200, headers = {}) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', ...headers },
  });
}

// `route(url, init)` gives a Response, throws, or gives undefined for a 404.
export function fakeFetch(route) {
  const calls = [];
  const fn = vi.fn(async (input, init = {}) => {
    const url = String(input);
    calls.push({ url, init, headers: new Headers(init.headers) });
    const answer = await route(url, init);
    return answer ?? new Response('not found', { status: 404 });
  });
  fn.calls = calls;
  return fn;
}

// A local or session storage kept in a Map.
export function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  };
}
