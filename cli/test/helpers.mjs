// Shared test helpers: a real console child process, raw HTTP requests and fake services.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { connect, createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeOllama } from '../../tests/fakes/ollama/server.cjs';

export const CLI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');
export const ENTRY = join(CLI_DIR, 'drovik.mjs');
export const FAKE_OLLAMA = join(CLI_DIR, '..', 'tests', 'fakes', 'ollama', 'ollama');
export const SECRET = 'a1'.repeat(32);
export const APP_ORIGIN = 'corvantine-app://localhost';

const madeDirs = [];
process.on('exit', () => {
    for (const dir of madeDirs) rmSync(dir, { recursive: true, force: true });
});

export function tempDir() {
    const dir = mkdtempSync(join(tmpdir(), 'drovik-test-'));
    madeDirs.push(dir);
    return dir;
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const probe = createTcpServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function canConnect(port) {
    return new Promise((resolve) => {
        const socket = connect(port, '127.0.0.1');
        socket.once('connect', () => {
            socket.destroy();
            resolve(true);
        });
        socket.once('error', () => resolve(false));
    });
}

export async function waitForPort(port, child, limitMs = 10_000) {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
        if (child && child.exitCode !== null) throw new Error(`process exited with ${child.exitCode}`);
        if (await canConnect(port)) return;
        await sleep(50);
    }
    throw new Error(`nothing listened on ${port} within ${limitMs} ms`);
}

// Resolves with the exit code (or signal) once the child has ended.
export const exited = (child) =>
    child.exitCode !== null || child.signalCode !== null
        ? Promise.resolve(child.exitCode ?? child.signalCode)
        : new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));

// Starts a program and collects its output; `stdin` is written and then closed. `extraFds`
// more pipes follow the standard three (descriptor 3 on).
export function run(program, args, { env = {}, stdin = '', cwd, extraFds = 0 } = {}) {
    const child = spawn(program, args, {
        cwd,
        env: { ...process.env, ...env },
        stdio: ['pipe', 'pipe', 'pipe', ...Array(extraFds).fill('pipe')],
    });
    child.out = '';
    child.err = '';
    child.stdout.on('data', (d) => (child.out += d));
    child.stderr.on('data', (d) => (child.err += d));
    child.stdin.end(stdin);
    return child;
}

// Starts the real console on a free port with the secret on standard input.
export async function startConsole(t, { env = {}, entry = ENTRY, home = tempDir(), extraFds = 0 } = {}) {
    const port = await freePort();
    const child = run(process.execPath, [entry, 'serve', String(port)], {
        env: { DROVIK_HOME: home, DROVIK_SECRET_FROM_STDIN: '1', ...env },
        stdin: `${SECRET}\n`,
        extraFds,
    });
    t.after(() => child.kill('SIGKILL'));
    await waitForPort(port, child);
    return { port, child, home };
}

// One HTTP request with full control of the headers; Host defaults to the console's own.
export function request(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
        const req = httpRequest(
            { host: '127.0.0.1', port, method, path, headers: { host: `127.0.0.1:${port}`, ...headers } },
            (res) => {
                let text = '';
                res.setEncoding('utf8');
                res.on('data', (d) => (text += d));
                res.on('end', () => {
                    let json;
                    try {
                        json = JSON.parse(text);
                    } catch {
                        json = undefined;
                    }
                    resolve({ status: res.statusCode, headers: res.headers, text, json });
                });
            },
        );
        req.on('error', reject);
        req.end(body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body));
    });
}

export const withSecret = (headers = {}) => ({ 'x-drovik-local-secret': SECRET, ...headers });

// A stand-in for the remote service: records each request and answers with `answer`.
export async function startFakeRemote(t, answer) {
    const seen = [];
    const server = createServer((req, res) => {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
            const record = { method: req.method, url: req.url, headers: req.headers, body };
            seen.push(record);
            answer(record, res);
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    t.after(() => server.close());
    return { origin: `http://127.0.0.1:${server.address().port}`, seen };
}

// The fake model server in the test's own process (options as server.cjs takes them), closed
// after the test: { url, requests, close }.
export async function startOllama(t, options) {
    const ollama = await startFakeOllama(options);
    t.after(() => ollama.close());
    return ollama;
}

// The models the requests to `method path` named, in order.
export const modelsAsked = (ollama, method, path) => ollama.requests.filter((r) => r.method === method && r.path === path).map((r) => r.body?.model);

export async function linkConsole(port, host, key = 'cv_test_key_0123456789') {
    const answer = await request(port, {
        method: 'PUT',
        path: '/api/app/connection',
        headers: withSecret({ 'content-type': 'application/json' }),
        body: { host, key },
    });
    if (answer.status !== 200) throw new Error(`linking failed: ${answer.text}`);
    return key;
}

// Follows the event stream (without a secret, as the page does) and lets a test wait for
// the event it expects next.
export class StreamReader {
    constructor(port, headers = {}) {
        this.events = [];
        this.waiters = [];
        this.ready = new Promise((resolve, reject) => {
            this.req = httpRequest(
                { host: '127.0.0.1', port, path: '/api/drovik/agent/stream', headers: { host: `127.0.0.1:${port}`, ...headers } },
                (res) => {
                    this.response = res;
                    let buffer = '';
                    res.setEncoding('utf8');
                    res.on('data', (chunk) => {
                        buffer += chunk;
                        let end;
                        while ((end = buffer.indexOf('\n\n')) >= 0) {
                            this.take(buffer.slice(0, end));
                            buffer = buffer.slice(end + 2);
                        }
                    });
                    resolve(res);
                },
            );
            this.req.on('error', (err) => (this.closed ? undefined : reject(err)));
            this.req.end();
        });
    }

    take(block) {
        const data = block.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
        if (data === '') return;
        const id = /^id: (\d+)$/m.exec(block)?.[1];
        this.events.push({ id: id && Number(id), ...JSON.parse(data) });
        this.waiters = this.waiters.filter((w) => !w.check());
    }

    // Resolves with the first event after `from` (an index into `events`) that fits `test`.
    next(test, { from = 0, limitMs = 10_000 } = {}) {
        return new Promise((resolve, reject) => {
            const waiter = {
                check: () => {
                    const index = this.events.findIndex((e, i) => i >= from && test(e));
                    if (index < 0) return false;
                    clearTimeout(waiter.timer);
                    resolve(this.events[index]);
                    return true;
                },
            };
            if (waiter.check()) return;
            waiter.timer = setTimeout(() => reject(new Error(`no fitting event; saw ${JSON.stringify(this.events.map((e) => e.type))}`)), limitMs);
            this.waiters.push(waiter);
        });
    }

    close() {
        this.closed = true;
        this.req.destroy();
    }
}
