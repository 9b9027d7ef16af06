import { invokeShell, shellBridge } from '../bridge/bridge.js';

export const MAX_REPORT_LENGTH = 400;
export const MAX_DISTINCT_REPORTS = 50;

export function reportText(value) {
  const isError = value instanceof Error || (value && typeof value.name === 'string' && typeof value.message === 'string');
  const text = isError ? `${value.name}: ${value.message}` : String(value);
  return text.slice(0, MAX_REPORT_LENGTH);
}

// Uncaught errors and unhandled rejections go to the shell's log, each distinct text once.
export function installErrorReports(win = globalThis.window) {
  const reported = new Set();

  function report(kind, value) {
    if (!shellBridge(win)) return;
    const message = reportText(value);
    if (!message || reported.has(message) || reported.size >= MAX_DISTINCT_REPORTS) return;
    reported.add(message);
    invokeShell('log_client_error', { kind, message }, undefined, win).catch(() => {});
  }

  win.addEventListener('error', (event) => report('error', event.error ?? event.message));
  win.addEventListener('unhandledrejection', (event) => report('unhandledrejection', event.reason));
}
