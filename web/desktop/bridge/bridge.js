// The shell command bridge: a global the shell injects into its own pages. It is absent in a
// browser, and every caller treats that as "do the browser thing instead".
export function shellBridge(win = globalThis.window) {
  const bridge = win?.__corvantineBridge;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

export function hasShellBridge(win) {
  return shellBridge(win) !== null;
}

// Invokes a shell command; rejects with the shell's error text when there is no bridge.
export function invokeShell(name, args, options, win) {
  const bridge = shellBridge(win);
  if (!bridge) return Promise.reject('shell_bridge_absent');
  return Promise.resolve().then(() => bridge.invoke(name, args, options));
}

// The text of a rejection from the bridge (it rejects with a string) or any other error.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
