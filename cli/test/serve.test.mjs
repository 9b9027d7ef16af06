// Start-up of "serve": the secret hand-over, the install identity and the life-line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { ENTRY, SECRET, exited, freePort, run, startConsole, tempDir, waitForPort } from './helpers.mjs';

test('serve refuses to start without a usable secret or with bad arguments', async (t) => {
    const port = String(await freePort());
    const cases = [
        { name: 'variable unset', args: ['serve', port], env: {}, stdin: `${SECRET}\n`, code: 1, error: 'drovik_secret_missing' },
        { name: 'empty input', args: ['serve', port], env: { DROVIK_SECRET_FROM_STDIN: '1' }, stdin: '', code: 1, error: 'drovik_secret_missing' },
        { name: 'blank line', args: ['serve', port], env: { DROVIK_SECRET_FROM_STDIN: '1' }, stdin: '\n', code: 1, error: 'drovik_secret_missing' },
        { name: 'secret with blanks', args: ['serve', port], env: { DROVIK_SECRET_FROM_STDIN: '1' }, stdin: `${SECRET} x\n`, code: 1, error: 'drovik_secret_malformed' },
        { name: 'bad exit pid', args: ['serve', port], env: { DROVIK_SECRET_FROM_STDIN: '1', DROVIK_EXIT_WITH_PID: 'shell' }, stdin: `${SECRET}\n`, code: 1, error: 'drovik_exit_pid_malformed' },
        { name: 'bad life-line', args: ['serve', port], env: { DROVIK_SECRET_FROM_STDIN: '1', DROVIK_LIFELINE_FD: '1' }, stdin: `${SECRET}\n`, code: 1, error: 'drovik_lifeline_malformed' },
        { name: 'port out of range', args: ['serve', '70000'], env: { DROVIK_SECRET_FROM_STDIN: '1' }, stdin: `${SECRET}\n`, code: 2, error: 'serve_usage' },
        { name: 'no port', args: ['serve'], env: { DROVIK_SECRET_FROM_STDIN: '1' }, stdin: `${SECRET}\n`, code: 2, error: 'serve_usage' },
        { name: 'unknown command', args: ['listen', port], env: {}, stdin: '', code: 2, error: 'drovik_usage' },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const child = run(process.execPath, [ENTRY, ...c.args], { env: { DROVIK_HOME: tempDir(), ...c.env }, stdin: c.stdin });
            assert.equal(await exited(child), c.code);
            const lines = child.err.trim().split('\n');
            assert.equal(lines.length, 1, child.err);
            assert.match(lines[0], new RegExp(`^${c.error}: \\S`));
            assert.ok(!child.err.includes(SECRET), 'the secret must not be echoed');
        });
    }
});

test('serve on a port that is taken exits with a port error', async (t) => {
    const holder = createServer();
    await new Promise((r) => holder.listen(0, '127.0.0.1', r));
    t.after(() => holder.close());
    const child = run(process.execPath, [ENTRY, 'serve', String(holder.address().port)], {
        env: { DROVIK_HOME: tempDir(), DROVIK_SECRET_FROM_STDIN: '1' },
        stdin: `${SECRET}\n`,
    });
    assert.equal(await exited(child), 1);
    assert.match(child.err, /^drovik_port_in_use: 127\.0\.0\.1:\d+/m);
});

test('serve writes a valid install-id once and keeps an existing one', async (t) => {
    const fresh = await startConsole(t);
    const file = join(fresh.home, 'install-id');
    const id = readFileSync(file, 'utf8').trim();
    assert.match(id, /^[A-Za-z0-9_-]{8,128}$/);
    assert.equal(statSync(file).mode & 0o777, 0o600);

    const home = tempDir();
    writeFileSync(join(home, 'install-id'), 'kept-identity-01\n');
    await startConsole(t, { home });
    assert.equal(readFileSync(join(home, 'install-id'), 'utf8'), 'kept-identity-01\n');
});

test('serve listens on the IPv4 loopback only', async (t) => {
    const { port } = await startConsole(t);
    const { networkInterfaces } = await import('node:os');
    const other = Object.values(networkInterfaces()).flat().find((a) => a.family === 'IPv4' && !a.internal);
    const { connect } = await import('node:net');
    const reach = (host) =>
        new Promise((resolve) => {
            const s = connect(port, host);
            s.once('connect', () => (s.destroy(), resolve(true)));
            s.once('error', () => resolve(false));
        });
    assert.equal(await reach('127.0.0.1'), true);
    assert.equal(await reach('::1'), false);
    if (other) assert.equal(await reach(other.address), false);
});

// A stand-in for the shell: a process `end` kills. `unreaped` starts it under a parent that
// never waits for it, so that once killed it stays behind as a zombie.
async function standInShell({ unreaped = false } = {}) {
    if (!unreaped) {
        const p = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
        return { pid: p.pid, end: async () => { p.kill('SIGKILL'); await exited(p); }, cleanup: () => p.kill('SIGKILL') };
    }
    const parent = spawn('/bin/sh', ['-c', 'sleep 600 & echo $!; exec sleep 600'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const pid = Number((await new Promise((r) => parent.stdout.once('data', r))).toString().trim());
    return {
        pid,
        end: async () => {
            process.kill(pid, 'SIGKILL');
            await new Promise((r) => setTimeout(r, 100));
            assert.match(readFileSync(`/proc/${pid}/stat`, 'utf8'), /\) Z /, 'the stand-in is a zombie');
        },
        cleanup: () => parent.kill('SIGKILL'),
    };
}

// However the shell ends, the console follows it within about a second: the process named by
// DROVIK_EXIT_WITH_PID gone or left unreaped, or the life-line's write end closed while that
// process still runs (a console started through a wrapper that outlives the shell, say).
const SHELL_ENDS = [
    { name: 'the named process is gone', shell: () => standInShell() },
    { name: 'the named process ended and nobody reaped it', shell: () => standInShell({ unreaped: true }) },
    { name: 'the life-line closes', lifeline: true, shell: async () => ({ pid: process.pid, end: async () => {}, cleanup: () => {} }) },
];

for (const c of SHELL_ENDS) {
    test(`serve exits when ${c.name}`, async (t) => {
        const shell = await c.shell();
        t.after(() => shell.cleanup());
        const env = { DROVIK_EXIT_WITH_PID: String(shell.pid), ...(c.lifeline ? { DROVIK_LIFELINE_FD: '3' } : {}) };
        const { child } = await startConsole(t, { env, extraFds: c.lifeline ? 1 : 0 });
        // Still alive a poll later while the shell lives.
        await new Promise((r) => setTimeout(r, 1300));
        assert.equal(child.exitCode, null);
        await shell.end();
        if (c.lifeline) child.stdio[3].destroy();
        const late = new Promise((r) => setTimeout(() => r('still running 3 s later'), 3000).unref());
        assert.equal(await Promise.race([exited(child), late]), 0);
    });
}
