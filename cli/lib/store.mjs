// Files the console keeps in its data home: the install identity and the linked connection.
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

const INSTALL_ID_FILE = 'install-id';
const CONNECTION_FILE = 'connection.json';
const INSTALL_ID_FORM = /^[A-Za-z0-9_-]{8,128}$/;

// DROVIK_HOME when it holds more than blanks, else ".drovik" under the home directory.
export function dataHome(env = process.env) {
    const own = env.DROVIK_HOME;
    if (own !== undefined && own.trim() !== '') return own;
    const home = env.HOME && env.HOME.trim() !== '' ? env.HOME : homedir();
    return join(home, '.drovik');
}

export function ensureDataHome(home) {
    mkdirSync(home, { recursive: true, mode: 0o700 });
}

function readInstallId(home) {
    try {
        const id = readFileSync(join(home, INSTALL_ID_FILE), 'utf8').trim();
        return INSTALL_ID_FORM.test(id) ? id : null;
    } catch {
        return null;
    }
}

// Writes a fresh identity only when the file is missing; an existing file is never replaced.
export function ensureInstallId(home) {
    try {
        writeFileSync(join(home, INSTALL_ID_FILE), `${randomUUID()}\n`, { flag: 'wx', mode: 0o600 });
    } catch (err) {
        if (err.code !== 'EEXIST') throw err;
    }
    return readInstallId(home);
}

// Written through a private temporary file and a rename, so a reader never sees half a file
// and the key is never readable by other users, not even for a moment.
export function writePrivateJson(path, value) {
    const temp = `${path}.${process.pid}.tmp`;
    rmSync(temp, { force: true });
    writeFileSync(temp, `${JSON.stringify(value)}\n`, { flag: 'wx', mode: 0o600 });
    renameSync(temp, path);
}

// A JSON file of the data home, or `fallback` when it is missing or damaged.
export function readJsonFile(path, fallback) {
    let raw;
    try {
        raw = readFileSync(path, 'utf8');
    } catch (err) {
        if (err.code === 'ENOENT') return fallback;
        throw err;
    }
    try {
        return JSON.parse(raw);
    } catch {
        return fallback;
    }
}

export function readConnection(home) {
    let raw;
    try {
        raw = readFileSync(join(home, CONNECTION_FILE), 'utf8');
    } catch (err) {
        if (err.code === 'ENOENT') return null;
        throw err;
    }
    try {
        const value = JSON.parse(raw);
        if (typeof value?.host === 'string' && typeof value?.key === 'string') return value;
    } catch {
        // A damaged file counts as no connection; the next link replaces it.
    }
    return null;
}

export function saveConnection(home, connection) {
    writePrivateJson(join(home, CONNECTION_FILE), connection);
}
