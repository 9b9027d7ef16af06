// What the console keeps about the user's database: the connection string (private, mode 0600,
// never answered back) apart from the allowlist and the check mapping with its last results.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { readJsonFile, writePrivateJson } from '../store.mjs';

const CONNECTION_FILE = 'database-connection.json';
const SETUP_FILE = 'database.json';

export function readConnectionString(home) {
    const value = readJsonFile(join(home, CONNECTION_FILE), null);
    return typeof value?.connection_string === 'string' ? value.connection_string : null;
}

export function saveConnectionString(home, connectionString) {
    writePrivateJson(join(home, CONNECTION_FILE), { connection_string: connectionString, saved_at: new Date().toISOString() });
}

export function forgetConnectionString(home) {
    rmSync(join(home, CONNECTION_FILE), { force: true });
}

// `allowlist`: [schema, name] pairs; `checks`: the saved mapping record, or null.
export function readSetup(home) {
    const value = readJsonFile(join(home, SETUP_FILE), {});
    const allowlist = Array.isArray(value?.allowlist)
        ? value.allowlist.filter((k) => Array.isArray(k) && k.length === 2 && k.every((p) => typeof p === 'string' && p !== ''))
        : [];
    const checks = value?.checks && typeof value.checks === 'object' ? value.checks : null;
    return { allowlist, checks };
}

export function saveSetup(home, setup) {
    writePrivateJson(join(home, SETUP_FILE), setup);
}

export const tableKey = (schema, name) => JSON.stringify([schema, name]);
