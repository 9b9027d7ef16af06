// What an agent run may touch: files inside its folder, reached without following any link.
// Commands run in the sandbox.
import { randomBytes } from 'node:crypto';
import { closeSync, constants, lstatSync, mkdirSync, openSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, isAbsolute, relative, resolve, sep } from 'node:path';
import { isGitName } from './protected.mjs';

const BEFORE_LIMIT = 1024 * 1024;
const { O_CREAT, O_DIRECTORY, O_EXCL, O_NOFOLLOW, O_RDONLY, O_WRONLY } = constants;
const FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// A name inside an open folder: the kernel resolves the folder from its descriptor, so only
// `name` itself is looked up, and O_NOFOLLOW applies to it.
const at = (fd, name) => `/proc/self/fd/${fd}/${name}`;

// A segment on the way to a file is a link or no folder: the path no longer leads where it did.
export class PathMoved extends Error {}

// Gives the absolute path of `rel` inside the folder, or null when it would lead outside it
// (absolute, "..", a link out of the folder, even one that points nowhere yet) or into git's
// metadata (".git" as any segment, in any spelling a file system may take for it).
export function pathInside(repo, rel) {
    if (typeof rel !== 'string' || rel === '' || rel.includes('\0') || isAbsolute(rel)) return null;
    const target = resolve(repo, rel);
    const inner = relative(repo, target);
    if (inner === '' || inner.startsWith('..') || isAbsolute(inner) || inner.split(sep).some(isGitName)) return null;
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

const segmentsOf = (repo, target) => relative(repo, target).split(sep);

// Opens the folder that holds `target`, one segment at a time from the repository, never
// following a link. Missing folders are made when `make`, else null is given.
function openParent(repo, target, make) {
    let fd = openSync(repo, FOLDER);
    try {
        for (const name of segmentsOf(repo, target).slice(0, -1)) {
            let next;
            try {
                next = openSync(at(fd, name), FOLDER);
            } catch (err) {
                if (err.code === 'ELOOP' || err.code === 'ENOTDIR') throw new PathMoved(`${name} is a link or not a folder`);
                if (err.code !== 'ENOENT') throw err;
                if (!make) {
                    closeSync(fd);
                    return null;
                }
                mkdirSync(at(fd, name));
                next = openSync(at(fd, name), FOLDER);
            }
            closeSync(fd);
            fd = next;
        }
        return fd;
    } catch (err) {
        closeSync(fd);
        throw err;
    }
}

// Where the file's folders are: the device and inode of each existing one from the repository
// down, "link" or "other" for what is no folder. A held write whose chain changed has moved.
function folderChain(repo, target) {
    const chain = [];
    let path = repo;
    for (const name of ['', ...segmentsOf(repo, target).slice(0, -1)]) {
        path = name === '' ? path : `${path}${sep}${name}`;
        let stat;
        try {
            stat = lstatSync(path);
        } catch {
            break;
        }
        chain.push(stat.isSymbolicLink() ? 'link' : stat.isDirectory() ? `${stat.dev}:${stat.ino}` : 'other');
        if (!stat.isDirectory()) break;
    }
    return chain.join('/');
}

function readNoFollow(parent, name) {
    let stat;
    try {
        stat = lstatSync(at(parent, name));
    } catch {
        return { existed: false, before: null };
    }
    if (!stat.isFile() || stat.size > BEFORE_LIMIT) return { existed: true, before: null };
    const fd = openSync(at(parent, name), O_RDONLY | O_NOFOLLOW);
    try {
        return { existed: true, before: readFileSync(fd, 'utf8') };
    } finally {
        closeSync(fd);
    }
}

// The file as it is now, reached without links: whether it exists, its text when worth showing,
// and where its folders are (`chain`). Nothing is read through a link.
export function fileState(repo, target) {
    const chain = folderChain(repo, target);
    let parent;
    try {
        parent = openParent(repo, target, false);
    } catch (err) {
        if (err instanceof PathMoved) return { existed: false, before: null, chain };
        throw err;
    }
    if (parent === null) return { existed: false, before: null, chain };
    try {
        return { ...readNoFollow(parent, segmentsOf(repo, target).at(-1)), chain };
    } finally {
        closeSync(parent);
    }
}

// Writes through a new file renamed into place, in the folder reached without links: a link
// planted at the path is replaced, never followed, and a link on the way refuses the write
// (PathMoved) before anything is written.
export function writeInside(repo, target, content) {
    const parent = openParent(repo, target, true);
    const name = segmentsOf(repo, target).at(-1);
    const temporary = `.${name}.${randomBytes(4).toString('hex')}.tmp`;
    try {
        let mode = 0o644;
        try {
            const stat = lstatSync(at(parent, name));
            if (stat.isFile()) mode = stat.mode & 0o777;
        } catch {
            // A new file.
        }
        const fd = openSync(at(parent, temporary), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        try {
            writeFileSync(fd, content);
        } finally {
            closeSync(fd);
        }
        renameSync(at(parent, temporary), at(parent, name));
    } catch (err) {
        rmSync(at(parent, temporary), { force: true });
        throw err;
    } finally {
        closeSync(parent);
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
