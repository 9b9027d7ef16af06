// Calls to the linked remote service's desktop API, carrying the linked key.
import { Refusal } from './refusal.mjs';
import { readConnection } from './store.mjs';

const REMOTE_PREFIX = '/api/v1/desktop/';
const REMOTE_TIMEOUT_MS = 30_000;

// `rest` is the part after the desktop prefix, with its query.
export async function callRemote(home, rest, { method, headers = {}, body }) {
    const connection = readConnection(home);
    if (connection === null) {
        throw new Refusal('not_connected', 'this Mac is not linked to an account yet');
    }
    const target = `${connection.host}${REMOTE_PREFIX}${rest}`;
    try {
        return await fetch(target, {
            method,
            headers: { ...headers, authorization: `Bearer ${connection.key}` },
            body,
            // A redirect must not carry the key to wherever it points.
            redirect: 'manual',
            signal: AbortSignal.timeout(REMOTE_TIMEOUT_MS),
        });
    } catch (err) {
        const reason = err.name === 'TimeoutError' ? 'timed out' : (err.cause?.code ?? err.message);
        throw new Refusal('remote_unreachable', `${new URL(target).host} did not answer (${reason})`);
    }
}
