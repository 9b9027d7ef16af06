// Agent commands run under bubblewrap with what a build needs and nothing else: the system
// folders read-only (without the credentials kept in /etc), a private /tmp, a fresh /proc, a
// minimal /dev and the repository. No home, no /run, no session bus or other socket, no other
// process, its own network (and with it no abstract socket) unless the user approved a command
// that needs the network, and only an allow-listed environment.
//
// How the repository is seen depends on the command:
//   read_only   an unasked command: all of it read-only; it changes nothing
//   read_write  an approved command: writable, except what runs later outside the sandbox
//   history     an approved git command that changes history: git metadata writable too
// Without a working sandbox nothing runs: there is no unconfined fallback.
import { execFile } from 'node:child_process';
import { lstatSync, readlinkSync, realpathSync } from 'node:fs';
import { join, sep } from 'node:path';
import { removeNewlyGuarded, surveyRepository } from './protected.mjs';

const COMMAND_TIMEOUT_MS = 120_000;
const PROBE_TIMEOUT_MS = 5000;
const OUTPUT_LIMIT = 4000;
const MOUNT_LIMIT = 2000;
const KEPT_ENV = ['LANG', 'LC_ALL', 'LC_CTYPE', 'TERM', 'TZ'];
// The system's own folders only: a PATH naming "." or a folder in the home would let the
// repository, or something the sandbox cannot see, stand in for a program.
const SANDBOX_PATH = '/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin';
const SANDBOX_HOME = '/tmp';

const SYSTEM_FOLDERS = ['/usr', '/bin', '/sbin', '/lib', '/lib32', '/lib64', '/libx32', '/etc'];
// Kept from the sandbox's /etc, readable or not: each holds keys or passwords.
const ETC_CREDENTIALS = [
    'shadow', 'shadow-', 'gshadow', 'gshadow-', 'security/opasswd', // password hashes
    'ssh', // host private keys
    'ssl/private', 'pki/tls/private', 'letsencrypt', // TLS private keys
    'krb5.keytab', // Kerberos keys
    'NetworkManager/system-connections', 'wpa_supplicant', 'wireguard', 'openvpn', // network and VPN secrets
    'ppp/chap-secrets', 'ppp/pap-secrets', // dial-up passwords
    'mysql/debian.cnf', // the database maintenance password
    'sudoers', 'sudoers.d', // who may become root
];

// The bubblewrap program; a test may name another one to see the sandbox fail closed.
const program = () => process.env.DROVIK_SANDBOX_PROGRAM || 'bwrap';

class SandboxProblem extends Error {}

function entry(path) {
    try {
        return lstatSync(path);
    } catch {
        return null;
    }
}

// /usr and /etc read-only; /bin, /lib… as the links they are on a merged /usr, else read-only.
function systemArgs() {
    if (!entry('/usr')?.isDirectory() || !entry('/etc')?.isDirectory()) throw new SandboxProblem('/usr or /etc is not a folder');
    const args = [];
    for (const folder of SYSTEM_FOLDERS) {
        const found = entry(folder);
        if (found === null) continue;
        if (found.isSymbolicLink()) args.push('--symlink', readlinkSync(folder), folder);
        else if (found.isDirectory()) args.push('--ro-bind', folder, folder);
    }
    for (const name of ETC_CREDENTIALS) {
        const path = join('/etc', name);
        const found = entry(path);
        if (found?.isDirectory()) args.push('--tmpfs', path);
        else if (found !== null && !found.isSymbolicLink()) args.push('--ro-bind', '/dev/null', path);
    }
    return args;
}

// With the network, name resolution: /etc/resolv.conf is often a link into /run.
function resolverArgs() {
    try {
        const real = realpathSync('/etc/resolv.conf');
        return real.startsWith(`/etc${sep}`) ? [] : ['--ro-bind', real, real];
    } catch {
        return [];
    }
}

function repositoryArgs(repo, survey, access) {
    const args = [access === 'read_only' ? '--ro-bind' : '--bind', repo, repo];
    const mounts = [];
    if (access !== 'read_only') {
        // A link cannot be bound over; replacing one is caught afterwards, by inode.
        for (const guarded of survey.guarded) {
            if (!guarded.link && !(access === 'history' && guarded.git)) mounts.push('--ro-bind', guarded.path, guarded.path);
        }
    }
    // A socket or pipe answers through a read-only mount too; an empty file in its place does not.
    for (const path of survey.special) mounts.push('--ro-bind', '/dev/null', path);
    if (mounts.length / 3 > MOUNT_LIMIT) throw new SandboxProblem(`the folder holds ${mounts.length / 3} files to guard, more than ${MOUNT_LIMIT}`);
    return [...args, ...mounts];
}

function environmentArgs() {
    const args = ['--clearenv', '--setenv', 'PATH', SANDBOX_PATH, '--setenv', 'HOME', SANDBOX_HOME];
    for (const name of KEPT_ENV) {
        if (process.env[name] !== undefined) args.push('--setenv', name, process.env[name]);
    }
    return args;
}

function sandboxArgs(repo, survey, { access = 'read_only', network = false } = {}) {
    return [
        '--unshare-all',
        // A user namespace of its own, in which no further one can be made to rearrange mounts.
        '--unshare-user',
        '--disable-userns',
        ...(network ? ['--share-net'] : []),
        '--die-with-parent',
        '--new-session',
        '--cap-drop', 'ALL',
        ...systemArgs(),
        '--proc', '/proc',
        '--dev', '/dev',
        '--tmpfs', '/tmp',
        ...(network ? resolverArgs() : []),
        ...repositoryArgs(repo, survey, access),
        ...environmentArgs(),
        '--chdir', repo,
        '--',
    ];
}

const clip = (text) => (text.length > OUTPUT_LIMIT ? `${text.slice(0, OUTPUT_LIMIT)}…` : text);

// Resolves with null when bubblewrap starts with these arguments, else with the reason it does not.
function probe(args) {
    return new Promise((resolve) => {
        execFile(program(), [...args, 'true'], { timeout: PROBE_TIMEOUT_MS, env: {} }, (err, stdout, stderr) => {
            if (!err) return resolve(null);
            const why = err.code === 'ENOENT' ? `${program()} is not installed` : (stderr.trim().split('\n')[0] || err.message);
            resolve(`the command sandbox cannot start on this computer (${why})`);
        });
    });
}

// The arguments for this repository and access, or the reason there are none. `survey` is what
// the repository holds to guard; only whether the sandbox starts at all needs none.
async function prepare(repo, plan, survey) {
    try {
        const args = sandboxArgs(repo, survey, plan);
        const problem = await probe(args);
        return problem === null ? { args } : { problem };
    } catch (err) {
        if (!(err instanceof SandboxProblem)) throw err;
        return { problem: `the command sandbox cannot be set up here (${err.message})` };
    }
}

// Resolves with null when the sandbox starts in this repository, else the reason it does not.
export async function sandboxProblem(repo) {
    return (await prepare(repo, { access: 'read_only' }, { guarded: [], special: [] })).problem ?? null;
}

// Runs one command in the sandbox: `argv` as it is, or `script` with /bin/sh. Resolves with
// { exitCode, output, removed } (what the command made that runs later outside the sandbox, now
// gone) or, when the sandbox cannot start, { refused } and nothing has run. Aborting `signal`
// kills the sandbox, and with it everything the command started.
export async function runSandboxed(repo, { argv, script, access = 'read_only', network = false }, { signal } = {}) {
    const survey = await surveyRepository(repo);
    const { args, problem } = await prepare(repo, { access, network }, survey);
    if (problem) return { refused: problem };
    const words = argv ?? ['/bin/sh', '-c', script];
    const result = await new Promise((resolve) => {
        execFile(
            program(),
            [...args, ...words],
            { cwd: repo, timeout: COMMAND_TIMEOUT_MS, maxBuffer: 4 * 1024 * 1024, env: {}, signal, killSignal: 'SIGKILL' },
            (err, stdout, stderr) => {
                const exitCode = err ? (typeof err.code === 'number' ? err.code : -1) : 0;
                resolve({ exitCode, output: clip(`${stdout}${stderr}`) });
            },
        );
    });
    const removed = access === 'read_only' ? [] : await removeNewlyGuarded(repo, survey, { keepGit: access === 'history' });
    return { ...result, removed };
}
