// What an agent run may touch: files inside its folder, and commands run in it.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { dirname, isAbsolute, relative, resolve, sep } from 'node:path';

const COMMAND_TIMEOUT_MS = 120_000;
const OUTPUT_LIMIT = 4000;
const BEFORE_LIMIT = 1024 * 1024;

// Gives the absolute path of `rel` inside the folder, or null when it would lead outside it
// (absolute, "..", a link out of the folder) or into the repository's own ".git".
export function pathInside(repo, rel) {
    if (typeof rel !== 'string' || rel === '' || rel.includes('\0') || isAbsolute(rel)) return null;
    const target = resolve(repo, rel);
    const inner = relative(repo, target);
    if (inner === '' || inner.startsWith('..') || isAbsolute(inner) || inner.split(sep)[0] === '.git') return null;
    let existing = target;
    while (!existsSync(existing)) existing = dirname(existing);
    const real = realpathSync(existing);
    if (real !== repo && !real.startsWith(repo + sep)) return null;
    return target;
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

export function writeInside(path, content) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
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

export function runCommand(repo, command) {
    return new Promise((resolveRun) => {
        execFile('/bin/sh', ['-c', command], { cwd: repo, timeout: COMMAND_TIMEOUT_MS, maxBuffer: 4 * 1024 * 1024 }, (err, stdout, stderr) => {
            const exitCode = err ? (typeof err.code === 'number' ? err.code : -1) : 0;
            const output = `${stdout}${stderr}`;
            resolveRun({ exitCode, output: output.length > OUTPUT_LIMIT ? `${output.slice(0, OUTPUT_LIMIT)}…` : output });
        });
    });
}
