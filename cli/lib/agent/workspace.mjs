// What an agent run may touch: files inside its folder. Commands run in the sandbox.
import { randomBytes } from 'node:crypto';
import { lstatSync, mkdirSync, readFileSync, realpathSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, isAbsolute, join, relative, resolve, sep } from 'node:path';

const BEFORE_LIMIT = 1024 * 1024;

// Gives the absolute path of `rel` inside the folder, or null when it would lead outside it
// (absolute, "..", a link out of the folder, even one that points nowhere yet) or into the
// repository's own ".git".
export function pathInside(repo, rel) {
    if (typeof rel !== 'string' || rel === '' || rel.includes('\0') || isAbsolute(rel)) return null;
    const target = resolve(repo, rel);
    const inner = relative(repo, target);
    if (inner === '' || inner.startsWith('..') || isAbsolute(inner) || inner.split(sep)[0] === '.git') return null;
    let existing = target;
    while (!entryExists(existing)) existing = dirname(existing);
    let real;
    try {
        real = realpathSync(existing);
    } catch {
        return null;
    }
    if (real !== repo && !real.startsWith(repo + sep)) return null;
    return target;
}

function entryExists(path) {
    try {
        lstatSync(path);
        return true;
    } catch {
        return false;
    }
}

// The file's text before a proposed write, when there is one worth showing.
export function currentText(path) {
    try {
        const stat = statSync(path);
        if (!stat.isFile()) return { existed: true, before: null };
        return { existed: true, before: stat.size <= BEFORE_LIMIT ? readFileSync(path, 'utf8') : null };
    } catch {
        return { existed: false, before: null };
    }
}

function modeOf(path) {
    try {
        const stat = lstatSync(path);
        return stat.isFile() ? stat.mode & 0o777 : 0o644;
    } catch {
        return 0o644;
    }
}

// Writes through a new file renamed into place: a link planted at the path is replaced, never
// followed.
export function writeInside(path, content) {
    mkdirSync(dirname(path), { recursive: true });
    const temporary = join(dirname(path), `.${basename(path)}.${randomBytes(4).toString('hex')}.tmp`);
    try {
        writeFileSync(temporary, content, { flag: 'wx', mode: modeOf(path) });
        renameSync(temporary, path);
    } catch (err) {
        rmSync(temporary, { force: true });
        throw err;
    }
}

// Lines added and removed, counting what lies between the common first and last lines.
export function diffCounts(before, after) {
    const a = before === null ? [] : before.split('\n');
    const b = after.split('\n');
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head++;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
    return { lines_added: b.length - head - tail, lines_removed: a.length - head - tail };
}
