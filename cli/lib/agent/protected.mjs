// What in a repository runs later outside the sandbox, on the user's behalf: git's metadata and
// hooks, direnv's files, editors' task and launch files, shell start-up files. An approved
// command sees these read-only and a write to them waits for the user; git metadata is never
// written by the agent's writes, only by a git command the user approved as changing history.
// Also found here: sockets, pipes and devices inside the repository, which a command could use
// to talk to a program outside; the sandbox hides them.
import { execFile } from 'node:child_process';
import { chmod, lstat, readdir, rm } from 'node:fs/promises';
import { isAbsolute, join, relative, resolve, sep } from 'node:path';

// By name, at any depth. Each with why it is guarded.
const RUNS_LATER = [
    ['.git', 'git runs its hooks, filters and fsmonitor from the config and hooks in here'],
    ['.envrc', 'direnv runs it when a shell enters the folder'],
    ['.direnv', "direnv's layouts and cached environments"],
    ['.vscode', 'the editor runs its tasks, launch configurations and settings'],
    ['.idea', 'JetBrains editors run its run configurations and external tools'],
    ['.devcontainer', 'the editor runs its commands when it opens the folder in a container'],
    ['.husky', 'husky points git at these hooks'],
    ['.githooks', 'a hooks folder git is often pointed at'],
    ['.pre-commit-config.yaml', 'pre-commit runs the commands it names on every commit'],
    ['lefthook.yml', 'lefthook runs the commands it names on git events'],
    ['.lefthook.yml', 'lefthook runs the commands it names on git events'],
    ['.exrc', 'vim runs it when started here with exrc set'],
    ['.nvimrc', 'neovim runs it when started here with exrc set'],
    ['.nvim.lua', 'neovim runs it when started here with exrc set'],
    ['.bashrc', 'a shell runs it at start where this folder is the home'],
    ['.bash_profile', 'a shell runs it at start where this folder is the home'],
    ['.bash_login', 'a shell runs it at start where this folder is the home'],
    ['.bash_logout', 'a shell runs it at exit where this folder is the home'],
    ['.profile', 'a shell runs it at start where this folder is the home'],
    ['.zshenv', 'a shell runs it at start where this folder is the home'],
    ['.zshrc', 'a shell runs it at start where this folder is the home'],
    ['.zprofile', 'a shell runs it at start where this folder is the home'],
    ['.zlogin', 'a shell runs it at start where this folder is the home'],
];

const GIT_TIMEOUT_MS = 5000;

// A name as a case-insensitive file system with ignorable code points sees it, as git does when
// it guards ".git" itself: ".GIT", ".g\u200cit" and ".git." all name the same folder there.
const IGNORABLE = /[\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/g;
const canonical = (name) => name.replace(IGNORABLE, '').replace(/[. ]+$/, '').toLowerCase();
const BY_NAME = new Map(RUNS_LATER.map(([name, why]) => [canonical(name), why]));

export const isGitName = (name) => canonical(name) === '.git';

// Why a relative path runs later outside the sandbox (its first guarded segment's reason), or null.
export function runsLaterReason(rel) {
    for (const segment of rel.split(/[\\/]/)) {
        const why = BY_NAME.get(canonical(segment));
        if (why) return `${segment}: ${why}`;
    }
    return null;
}

// Where git runs this repository's hooks from, when that is inside it (husky and the like point
// core.hooksPath into the work tree). Read with git itself, which runs nothing to answer.
function hooksPathInside(repo) {
    const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('GIT_')));
    return new Promise((done) => {
        execFile('git', ['-C', repo, 'config', '--type=path', '--get', 'core.hooksPath'], { env, timeout: GIT_TIMEOUT_MS }, (err, stdout) => {
            const value = err ? '' : stdout.trim();
            if (value === '') return done(null);
            const path = resolve(repo, value);
            const inner = relative(repo, path);
            done(inner === '' || inner.startsWith('..') || isAbsolute(inner) ? null : path);
        });
    });
}

async function identity(path) {
    try {
        const stat = await lstat(path);
        return { id: `${stat.dev}:${stat.ino}`, link: stat.isSymbolicLink() };
    } catch {
        return null;
    }
}

// A folder's entries. After a command, a folder it made unreadable is opened up again for the
// owner first: hiding a planted ".git" behind a mode of 000 must not keep it.
async function entriesOf(folder, reopen) {
    try {
        return await readdir(folder, { withFileTypes: true });
    } catch (err) {
        if (!reopen || err.code !== 'EACCES') return [];
        await chmod(folder, 0o700).catch(() => {});
        return readdir(folder, { withFileTypes: true }).catch(() => []);
    }
}

// Walks the repository without following links. Gives `guarded` (entries that run later, each
// with `path`, `id` (device and inode), `git` and `link`) and `special` (sockets, pipes and
// devices).
export async function surveyRepository(repo, { reopen = false } = {}) {
    const guarded = [];
    const special = [];
    const hooks = await hooksPathInside(repo);
    if (hooks !== null) {
        const found = await identity(hooks);
        if (found) guarded.push({ path: hooks, git: false, ...found });
    }
    const folders = [repo];
    while (folders.length > 0) {
        const folder = folders.pop();
        for (const entry of await entriesOf(folder, reopen)) {
            const path = join(folder, entry.name);
            if (BY_NAME.has(canonical(entry.name)) && path !== hooks) {
                const found = await identity(path);
                if (found) guarded.push({ path, git: isGitName(entry.name), ...found });
            }
            if (entry.isDirectory()) folders.push(path);
            else if (entry.isSocket() || entry.isFIFO() || entry.isCharacterDevice() || entry.isBlockDevice()) special.push(path);
        }
    }
    return { guarded, special };
}

// After an approved command: whatever it made that runs later outside the sandbox (a new
// ".git", ".envrc", hooks folder…, by inode, so that a guarded entry it merely moved is kept) is
// removed. Git metadata stays when the user approved a command that changes history. Gives the
// removed paths, relative to the repository.
export async function removeNewlyGuarded(repo, before, { keepGit }) {
    const known = new Set(before.guarded.map((entry) => entry.id));
    const { guarded } = await surveyRepository(repo, { reopen: true });
    const removed = [];
    for (const entry of guarded.sort((a, b) => a.path.length - b.path.length)) {
        if (known.has(entry.id) || (keepGit && entry.git)) continue;
        if (removed.some((rel) => entry.path.startsWith(join(repo, rel) + sep))) continue;
        await rm(entry.path, { recursive: true, force: true });
        removed.push(relative(repo, entry.path));
    }
    return removed;
}
