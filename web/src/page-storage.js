// The page's local and session storage. A browser may refuse storage (a private window, a full
// disk, a blocked origin); then reads give nothing and writes are dropped, since what the page
// keeps there only spares a question or a wait.

// The window's local storage ("local") or session storage ("session"), or null when refused.
export function pageStorage(kind = 'local', win = globalThis.window) {
  try {
    return win?.[`${kind}Storage`] ?? null;
  } catch {
    return null;
  }
}

export function readItem(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// The JSON value under `key`, or null when there is none or it does not parse.
export function readJson(storage, key) {
  try {
    return JSON.parse(readItem(storage, key));
  } catch {
    return null;
  }
}

// Keeps `value` under `key`, or removes the key for null; gives false when the storage refused.
export function writeItem(storage, key, value) {
  if (!storage) return false;
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function storageKeys(storage) {
  const keys = [];
  try {
    for (let i = 0; i < storage.length; i += 1) keys.push(storage.key(i));
  } catch {
    return [];
  }
  return keys;
}
