// Learning the local console's port from the shell's local record and ready event.

export const LOCAL_READY_EVENT = 'corvantine-local-ready';
export const PORT_WAIT_MS = 5000;
export const PORT_MISS_TTL_MS = 15000;

export function consoleOrigin(port) {
  return `http://127.0.0.1:${port}`;
}

// Resolves with the record's port at once, else with the first ready event's port, else with
// null when the timeout ends first.
export function resolveLocalPort(win, timeoutMs = PORT_WAIT_MS) {
  const record = win.__corvantineLocal;
  if (record && record.port) return Promise.resolve(record.port);
  return new Promise((resolve) => {
    let timer;
    const onReady = (event) => {
      settle(event.detail && event.detail.port ? event.detail.port : null);
    };
    function settle(port) {
      clearTimeout(timer);
      win.removeEventListener(LOCAL_READY_EVENT, onReady);
      resolve(port);
    }
    win.addEventListener(LOCAL_READY_EVENT, onReady);
    timer = setTimeout(() => settle(null), timeoutMs);
  });
}

// The console origin, resolved once and shared; a miss is remembered for missTtlMs so calls fail
// at once instead of waiting again, and the first call after that retries in the background.
export function createPortCache({ resolvePort, now = Date.now, missTtlMs = PORT_MISS_TTL_MS }) {
  let origin = null;
  let missed = false;
  let retryAt = 0;
  let pending = null;

  function resolve() {
    let attempt;
    try {
      attempt = Promise.resolve(resolvePort());
    } catch {
      attempt = Promise.resolve(null);
    }
    pending = attempt
      .catch(() => null)
      .then((port) => {
        if (port) {
          origin = consoleOrigin(port);
          missed = false;
        } else {
          missed = true;
          retryAt = now() + missTtlMs;
        }
        pending = null;
        // An announce that arrived meanwhile is known already and wins over this miss.
        return origin;
      });
    return pending;
  }

  return {
    get() {
      if (origin !== null) return Promise.resolve(origin);
      if (missed) {
        if (pending === null && now() >= retryAt) resolve();
        return Promise.resolve(null);
      }
      return pending ?? resolve();
    },
    announce(port) {
      if (!Number.isInteger(port) || port <= 0) return;
      origin = consoleOrigin(port);
      missed = false;
      retryAt = 0;
    },
  };
}
