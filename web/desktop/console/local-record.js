// The shell's local record: the console's port and secret, the model server, and whether the app
// can update itself. The shell publishes it as `window.__corvantineLocal` and again in the detail
// of each "corvantine-local-ready" event; "corvantine-local-down" says the console stopped. This
// module is the page's one reader of the record and of both events, so every view takes the same
// values by the same rules.

const LOCAL_READY_EVENT = 'corvantine-local-ready';
const LOCAL_DOWN_EVENT = 'corvantine-local-down';
export const PORT_WAIT_MS = 5000;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const flag = (value) => (typeof value === 'boolean' ? value : null);

// An integer from 1 to 65535, also when written as decimal digits; otherwise null.
export function consolePort(value) {
  const port = typeof value === 'string' && /^\d+$/.test(value.trim()) ? Number(value.trim()) : value;
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

export function consoleOrigin(port) {
  return `http://127.0.0.1:${port}`;
}

// The model server the record names, or null when it names none with an address: `baseUrl`, and
// whether the app started it (`embedded`) or found it running (`adopted`), null when not said.
function modelServer(value) {
  if (!isObject(value) || typeof value.baseUrl !== 'string' || value.baseUrl.trim() === '') return null;
  return { baseUrl: value.baseUrl, embedded: flag(value.embedded), adopted: flag(value.adopted) };
}

// The record as the page uses it, or null when `value` is no record at all: `port` (null when it
// is not a port), `secret` ('' when there is none), `ollama` and `nativeUpdater`.
export function readLocalRecord(value) {
  if (!isObject(value)) return null;
  return {
    port: consolePort(value.port),
    secret: typeof value.secret === 'string' ? value.secret : '',
    ollama: modelServer(value.ollama),
    nativeUpdater: value.native_updater === true,
  };
}

// The record the shell published last, or null.
export function localRecord(win = globalThis.window) {
  return readLocalRecord(win?.__corvantineLocal);
}

// Calls `handler(record)` on each ready event until the returned function is called: a view stops
// it with its scope, a store that outlives its views with its last subscriber. An event without a
// detail stands for the published record.
export function onLocalReady(win, handler) {
  const listener = (event) => handler(readLocalRecord(event?.detail) ?? localRecord(win));
  win.addEventListener(LOCAL_READY_EVENT, listener);
  return () => win.removeEventListener(LOCAL_READY_EVENT, listener);
}

// Calls `handler()` each time the shell says the console stopped, until the returned function is
// called.
export function onLocalDown(win, handler) {
  const listener = () => handler();
  win.addEventListener(LOCAL_DOWN_EVENT, listener);
  return () => win.removeEventListener(LOCAL_DOWN_EVENT, listener);
}

// Resolves with the published record's port at once, else with the first ready event's port, else
// with null when the timeout ends first.
export function resolveLocalPort(win, timeoutMs = PORT_WAIT_MS) {
  const known = localRecord(win)?.port;
  if (known) return Promise.resolve(known);
  return new Promise((resolve) => {
    let timer = null;
    const stop = onLocalReady(win, (record) => settle(record?.port ?? null));
    function settle(port) {
      clearTimeout(timer);
      stop();
      resolve(port);
    }
    timer = setTimeout(() => settle(null), timeoutMs);
  });
}
