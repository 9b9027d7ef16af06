// The console origin of the page's request routing, resolved once and shared.
import { consoleOrigin, consolePort } from './local-record.js';

export const PORT_MISS_TTL_MS = 15000;

// A miss is remembered for missTtlMs so calls fail at once instead of waiting again, and the
// first call after that retries in the background. `announce` takes a port the shell announced.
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
    announce(value) {
      const port = consolePort(value);
      if (port === null) return;
      origin = consoleOrigin(port);
      missed = false;
      retryAt = 0;
    },
  };
}
