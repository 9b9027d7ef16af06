// Agent commands run under bubblewrap: the whole filesystem read-only except the repository and
// a private /tmp, an empty home over the user's credentials, no network unless the user allowed
// a command that needs it, and only an allow-listed environment. Without a working sandbox
// nothing runs: there is no unconfined fallback.
import { execFile } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { homedir } from 'node:os';
import { join, relative, isAbsolute } from 'node:path';

const COMMAND_TIMEOUT_MS = 120_000;
const PROBE_TIMEOUT_MS = 5000;
const OUTPUT_LIMIT = 4000;
const KEPT_ENV = ['PATH', 'LANG', 'LC_ALL', 'TERM', 'TZ'];
const DEFAULT_PATH = '/usr/local/bin:/usr/bin:/bin';
const CREDENTIALS = ['.ssh', '.gnupg', '.aws', '.azure', '.kube', '.docker', '.config/gcloud', '.config/gh', '.netrc', '.npmrc', '.pypirc', '.git-credentials', '.cargo/credentials.toml'];

// Commands that only work with the network: fetching, installing, pushing.
const NEEDS_NETWORK =
    /\b(?:curl|wget|scp|sftp|rsync|ssh|nc|ncat|ftp)\b|\bgit\s+(?:clone|fetch|pull|push|ls-remote|submodule\s+update)\b|\b(?:npm|pnpm|yarn)\s+(?:install|i|ci|add|publish|update)\b|\bpip3?\s+install\b|\bcargo\s+(?:fetch|install|publish)\b|\bgo\s+(?:get|mod\s+download)\b|\bdocker\s+(?:pull|push|login)\b/;

export const needsNetwork = (command) => NEEDS_NETWORK.test(command);

// The bubblewrap program; a test may name another one to see the sandbox fail closed.
const program = () => process.env.DROVIK_SANDBOX_PROGRAM || 'bwrap';

// A repository that holds the home (the home itself, say) would bring the credentials back
// with it; they are hidden again one by one.
function credentialMasks(repo, home) {
    const inner = relative(repo, home);
    if (inner.startsWith('..') || isAbsolute(inner)) return [];
    const masks = [];
    for (const name of CREDENTIALS) {
        const path = join(home, name);
        if (!existsSync(path)) continue;
        masks.push(...(statSync(path).isDirectory() ? ['--tmpfs', path] : ['--ro-bind', '/dev/null', path]));
    }
    return masks;
}

export function sandboxArgs(repo, { network = false, home = homedir() } = {}) {
    const env = ['--clearenv'];
    for (const name of KEPT_ENV) {
        if (name === 'PATH') env.push('--setenv', 'PATH', process.env.PATH || DEFAULT_PATH);
        else if (process.env[name] !== undefined) env.push('--setenv', name, process.env[name]);
    }
    env.push('--setenv', 'HOME', home);
    return [
        '--ro-bind', '/', '/',
        '--dev', '/dev',
        '--proc', '/proc',
        '--tmpfs', '/tmp',
        // An empty home hides ~/.ssh, ~/.gnupg, ~/.aws, ~/.npmrc and every other credential;
        // the repository is bound back on top when it lives inside the home.
        '--tmpfs', home,
        '--bind', repo, repo,
        ...credentialMasks(repo, home),
        '--unshare-all',
        ...(network ? ['--share-net'] : []),
        '--die-with-parent',
        '--new-session',
        ...env,
        '--chdir', repo,
        '--', '/bin/sh', '-c',
    ];
}

const clip = (text) => (text.length > OUTPUT_LIMIT ? `${text.slice(0, OUTPUT_LIMIT)}…` : text);

// Resolves with null when the sandbox can start here, else with the reason it cannot.
export function sandboxProblem(repo) {
    return new Promise((resolve) => {
        execFile(program(), [...sandboxArgs(repo), 'true'], { timeout: PROBE_TIMEOUT_MS }, (err, stdout, stderr) => {
            if (!err) return resolve(null);
            const why = err.code === 'ENOENT' ? `${program()} is not installed` : (stderr.trim().split('\n')[0] || err.message);
            resolve(`the command sandbox cannot start on this computer (${why})`);
        });
    });
}

// Runs one command in the sandbox. Resolves with { exitCode, output } or, when the sandbox
// cannot start, { refused } and nothing has run.
export async function runSandboxed(repo, command, { network = false } = {}) {
    const problem = await sandboxProblem(repo);
    if (problem !== null) return { refused: problem };
    return new Promise((resolve) => {
        execFile(
            program(),
            [...sandboxArgs(repo, { network }), command],
            { cwd: repo, timeout: COMMAND_TIMEOUT_MS, maxBuffer: 4 * 1024 * 1024, env: {} },
            (err, stdout, stderr) => {
                const exitCode = err ? (typeof err.code === 'number' ? err.code : -1) : 0;
                resolve({ exitCode, output: clip(`${stdout}${stderr}`) });
            },
        );
    });
}
