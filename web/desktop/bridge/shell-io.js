import { invokeShell, shellBridge } from './bridge.js';
import { saveThroughShell } from './save-in-parts.js';

export const OBJECT_URL_LIFETIME_MS = 10000;

// Hands a URL to the shell, which opens plain https links in the default browser. Fire and
// forget: true when a shell was there to ask, false in a browser.
export function openOutside(url, win = globalThis.window) {
  if (!shellBridge(win)) return false;
  invokeShell('open_external', { url }, undefined, win).catch(() => {});
  return true;
}

// Outside the page: the default browser inside the shell, a new window without opener elsewhere.
export function openExternal(url, win = globalThis.window) {
  if (openOutside(url, win)) return true;
  win.open(url, '_blank', 'noopener,noreferrer');
  return true;
}

// Saves bytes as a file: a native save inside the shell (gives the saved path), a browser
// download elsewhere (gives the name).
export async function saveDownload(bytes, name, win = globalThis.window) {
  if (shellBridge(win)) {
    return saveThroughShell(bytes, name, win);
  }
  const url = win.URL.createObjectURL(new win.Blob([bytes]));
  const anchor = win.document.createElement('a');
  anchor.href = url;
  anchor.download = name;
  anchor.rel = 'noopener';
  win.document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => win.URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
  return name;
}
