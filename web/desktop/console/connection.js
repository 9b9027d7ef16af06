import { consoleOrigin, PORT_WAIT_MS, resolveLocalPort } from './local-record.js';

// Is the console on this Mac linked to an account? "connected", "not_connected" or
// "sidecar_unreachable".
export async function checkLocalConnection(win, fetchFn = globalThis.fetch, timeoutMs = PORT_WAIT_MS) {
  try {
    const port = await resolveLocalPort(win, timeoutMs);
    if (!port) return 'sidecar_unreachable';
    const response = await fetchFn(`${consoleOrigin(port)}/api/app/connection`, { method: 'GET' });
    if (!response.ok) return 'sidecar_unreachable';
    const body = await response.json();
    if (!body || typeof body !== 'object' || body.ok !== true) return 'sidecar_unreachable';
    return body.connected === true ? 'connected' : 'not_connected';
  } catch {
    return 'sidecar_unreachable';
  }
}
