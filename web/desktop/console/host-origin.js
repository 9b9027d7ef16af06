// Which origin of the remote service "host" calls go to, as the console was told when this Mac
// was connected, preferring an origin that answers.

export const HOST_ORIGIN_TTL_MS = 60000;
export const PROBE_TIMEOUT_MS = 4000;

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

// The origin named by the console's `host`, or the default remote origin when it names none we
// may send a sign-in token to.
export function candidateOrigin(host, defaultOrigin) {
  if (typeof host !== 'string' || host === '') return defaultOrigin;
  let url;
  try {
    url = new URL(host);
  } catch {
    return defaultOrigin;
  }
  const allowed = url.protocol === 'https:' || (url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname));
  if (!allowed || url.username !== '' || url.password !== '') return defaultOrigin;
  return url.origin;
}

export function candidateList(candidate, defaultOrigin, alternateOrigin) {
  if (candidate === defaultOrigin) return [defaultOrigin, alternateOrigin];
  if (candidate === alternateOrigin) return [alternateOrigin, defaultOrigin];
  return [candidate];
}

async function readConnectionHost(fetchFn, consoleOrigin) {
  try {
    const response = await fetchFn(`${consoleOrigin}/api/app/connection`, { method: 'GET' });
    const body = await response.json();
    return body && typeof body === 'object' ? body.host : undefined;
  } catch {
    return undefined;
  }
}

async function answers(fetchFn, origin, timeoutMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await fetchFn(`${origin}/api/auth/session`, { method: 'GET', signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// `resolve` never fails: every error falls back, at worst to the default remote origin.
export function createHostOriginResolver({
  getConsoleOrigin,
  fetch: fetchFn,
  defaultOrigin,
  alternateOrigin,
  now = Date.now,
  ttlMs = HOST_ORIGIN_TTL_MS,
  probeTimeoutMs = PROBE_TIMEOUT_MS,
}) {
  let cached = null;
  // Bumped by every drop: a look-up that was under way when the connection changed must not
  // put its now stale answer into the cache.
  let generation = 0;

  async function lookUp() {
    const consoleOrigin = await getConsoleOrigin().catch(() => null);
    const host = consoleOrigin ? await readConnectionHost(fetchFn, consoleOrigin) : undefined;
    const list = candidateList(candidateOrigin(host, defaultOrigin), defaultOrigin, alternateOrigin);
    if (list.length === 1) return list[0];
    for (const origin of list) {
      if (await answers(fetchFn, origin, probeTimeoutMs)) return origin;
    }
    return list[0];
  }

  return {
    async resolve() {
      if (cached && now() - cached.at < ttlMs) return cached.origin;
      const asked = generation;
      let origin;
      try {
        origin = await lookUp();
      } catch {
        origin = defaultOrigin;
      }
      if (asked === generation) cached = { origin, at: now() };
      return origin;
    },
    // A changed connection may name another host: ask the console again on the next call.
    drop() {
      cached = null;
      generation += 1;
    },
  };
}
