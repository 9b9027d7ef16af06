// One short connection to the user's database per request. Before anything else runs on it,
// the role is checked: a role that could change data is refused outright.
import { Refusal } from '../refusal.mjs';
import { readRole } from './role.mjs';

const CONNECT_TIMEOUT_MS = 5000;
// Every statement of a check is cancelled by the server after this long.
export const STATEMENT_TIMEOUT_MS = 15_000;
const CONNECTION_LIMIT = 4096;

const SCHEMES = new Set(['postgres:', 'postgresql:']);

export function parseConnectionString(text) {
    if (typeof text !== 'string' || text.trim() === '') {
        throw new Refusal('database_connection_missing', 'connection_string must be a postgresql:// address');
    }
    const value = text.trim();
    let url;
    try {
        url = new URL(value);
    } catch {
        throw new Refusal('database_connection_malformed', 'connection_string must be a postgresql:// address');
    }
    if (!SCHEMES.has(url.protocol) || value.length > CONNECTION_LIMIT || /[\x00-\x1f\x7f]/.test(value)) {
        throw new Refusal('database_connection_malformed', 'connection_string must be a postgresql:// address');
    }
    return value;
}

// The connection as it may be shown: user, host, port and database, never the password or options.
export function describeConnection(text) {
    try {
        const url = new URL(text);
        const user = url.username ? `${decodeURIComponent(url.username)}@` : '';
        return `${url.protocol}//${user}${url.host}${url.pathname}`;
    } catch {
        return null;
    }
}

function databaseOf(text) {
    try {
        const name = decodeURIComponent(new URL(text).pathname.slice(1));
        return name === '' ? null : name;
    } catch {
        return null;
    }
}

// A driver error as a detail the page may show: the password never, whatever the driver says.
export function scrubbed(err, connectionString) {
    let text = err?.message ?? String(err);
    try {
        const password = decodeURIComponent(new URL(connectionString).password);
        if (password) text = text.split(password).join('…');
    } catch {
        // Nothing to take out of a string that does not parse.
    }
    return text.split(connectionString).join(describeConnection(connectionString) ?? '…');
}

// Connections are kept for a short while per connection string, since the password exchange
// costs far more than the queries of a page load. The role is checked again on every use.
const IDLE_MS = 30_000;
const pools = new Map();

// The driver is loaded on the first connection: most launches never open one, and it would
// otherwise be a good part of the console's memory from the start.
let driver = null;
const loadDriver = async () => (driver ??= (await import('pg')).default);

async function poolFor(connectionString) {
    const pg = await loadDriver();
    let pool = pools.get(connectionString);
    if (!pool) {
        pool = new pg.Pool({
            connectionString,
            connectionTimeoutMillis: CONNECT_TIMEOUT_MS,
            idleTimeoutMillis: IDLE_MS,
            max: 2,
            allowExitOnIdle: true,
            application_name: 'corvantine-checks',
        });
        pool.on('error', () => {
            // An idle connection that dropped is simply gone from the pool.
        });
        pools.set(connectionString, pool);
    }
    return pool;
}

function dropPool(connectionString) {
    const pool = pools.get(connectionString);
    pools.delete(connectionString);
    pool?.end().catch(() => {});
}

// Closes the kept connections of every string but `keep` (the one now saved).
export function forgetConnections(keep) {
    for (const text of [...pools.keys()]) if (text !== keep) dropPool(text);
}

// Checks the role, then hands the client to `work`. A client that failed is not kept.
export async function withDatabase(connectionString, work) {
    let client;
    try {
        client = await (await poolFor(connectionString)).connect();
    } catch (err) {
        throw new Refusal('database_unreachable', scrubbed(err, connectionString));
    }
    let broken = null;
    try {
        let role;
        try {
            role = await readRole(client);
        } catch (err) {
            broken = err;
            throw new Refusal('database_role_unreadable', scrubbed(err, connectionString));
        }
        if (role.problem) {
            // Nothing is kept open for a role that may write.
            broken = new Error('refused role');
            dropPool(connectionString);
            throw new Refusal('database_role_can_write', `${role.problem}; use a read-only role such as corvantine_ro`);
        }
        return await work(client, { database: role.database ?? databaseOf(connectionString), role: role.role });
    } catch (err) {
        broken ??= err;
        throw err;
    } finally {
        client.release(broken ?? undefined);
    }
}

// Runs `work` inside a read-only transaction whose statements the server cancels on time.
export async function readOnly(client, work) {
    await client.query('BEGIN TRANSACTION READ ONLY');
    try {
        await client.query(`SET LOCAL statement_timeout = ${STATEMENT_TIMEOUT_MS}`);
        const result = await work();
        await client.query('COMMIT');
        return result;
    } catch (err) {
        await client.query('ROLLBACK').catch(() => {});
        throw err;
    }
}

export const quoteIdent = (client, name) => client.escapeIdentifier(name);
export const qualified = (client, schema, name) => `${quoteIdent(client, schema)}.${quoteIdent(client, name)}`;
