// A throwaway PostgreSQL cluster for a test run: initdb and pg_ctl from Debian's postgresql, as
// an unprivileged user when the tests run as root (the server refuses to run as root), on a free
// port with its socket in its own folder, logging every statement. Stopped and removed after.
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import pg from 'pg';
import { freePort } from './helpers.mjs';

const SUPERUSER = 'postgres';

function pgBin() {
    const root = '/usr/lib/postgresql';
    const versions = existsSync(root) ? readdirSync(root).filter((v) => /^\d+$/.test(v)).sort((a, b) => b - a) : [];
    for (const v of versions) {
        if (existsSync(join(root, v, 'bin', 'initdb'))) return join(root, v, 'bin');
    }
    return null;
}

export const havePostgres = () => pgBin() !== null;

// Runs a server program as the cluster's owner.
function asOwner(owner, program, args, cwd) {
    const command = owner ? ['runuser', ['-u', owner.name, '--', program, ...args]] : [program, args];
    return execFileSync(command[0], command[1], { cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, LC_ALL: 'C' } });
}

function ownerAccount() {
    if (process.getuid() !== 0) return null;
    const uid = Number(execFileSync('id', ['-u', 'nobody']).toString().trim());
    const gid = Number(execFileSync('id', ['-g', 'nobody']).toString().trim());
    return { name: 'nobody', uid, gid };
}

export async function startCluster() {
    const bin = pgBin();
    const owner = ownerAccount();
    const dir = mkdtempSync(join(tmpdir(), 'cv-pg-'));
    chmodSync(dir, 0o755);
    if (owner) chownSync(dir, owner.uid, owner.gid);
    const data = join(dir, 'data');
    const log = join(dir, 'server.log');
    const port = await freePort();
    asOwner(owner, join(bin, 'initdb'), ['-D', data, '-U', SUPERUSER, '--auth-local=trust', '--auth-host=scram-sha-256', '-E', 'UTF8', '--no-sync'], dir);
    const options = [
        `-p ${port}`,
        `-k ${dir}`,
        "-c listen_addresses=127.0.0.1",
        '-c log_statement=all',
        "-c log_line_prefix='%u|'",
        '-c fsync=off',
    ].join(' ');
    asOwner(owner, join(bin, 'pg_ctl'), ['-D', data, '-l', log, '-o', options, '-w', 'start'], dir);

    const cluster = {
        port,
        socketDir: dir,
        logFile: log,
        // A superuser session over the private socket, for fixtures.
        async admin(sql, database = 'postgres') {
            const client = new pg.Client({ host: dir, port, user: SUPERUSER, database });
            await client.connect();
            try {
                return await client.query(sql);
            } finally {
                await client.end();
            }
        },
        url: (user, password, database) =>
            `postgresql://${encodeURIComponent(user)}:${encodeURIComponent(password)}@127.0.0.1:${port}/${encodeURIComponent(database)}`,
        // The statements the server logged for one user since `mark` (a length of the log).
        statementsOf(user, mark = 0) {
            const text = readFileSync(log, 'utf8').slice(mark);
            const statements = [];
            let current = null;
            for (const line of text.split('\n')) {
                const m = /^([^|]*)\|LOG:\s+(?:statement|execute [^:]*): ([\s\S]*)$/.exec(line);
                if (m) {
                    current = m[1] === user ? { text: m[2] } : null;
                    if (current) statements.push(current);
                } else if (current && /^\s/.test(line)) {
                    current.text += `\n${line}`;
                } else if (/^[^|]*\|/.test(line)) {
                    current = null;
                }
            }
            return statements.map((s) => s.text);
        },
        logMark: () => readFileSync(log, 'utf8').length,
        stop() {
            try {
                asOwner(owner, join(bin, 'pg_ctl'), ['-D', data, '-m', 'immediate', '-w', 'stop'], dir);
            } finally {
                rmSync(dir, { recursive: true, force: true });
            }
        },
    };
    return cluster;
}
