// Who may talk to the console: the secret, the Host header and the web origin.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { APP_ORIGIN, SECRET, linkConsole, request, startConsole, startFakeRemote, withSecret } from './helpers.mjs';

test('the secret header is required except on the connection status and the stream', async (t) => {
    const { port } = await startConsole(t);
    const cases = [
        { path: '/api/app/health', headers: {}, status: 401, refusal: 'local_secret_missing' },
        { path: '/api/app/health', headers: { 'x-drovik-local-secret': SECRET.slice(0, -1) + '0' }, status: 401, refusal: 'local_secret_invalid' },
        { path: '/api/app/health', headers: { 'x-drovik-local-secret': SECRET.slice(0, 10) }, status: 401, refusal: 'local_secret_invalid' },
        { path: '/api/app/health', headers: { 'x-drovik-local-secret': `${SECRET}0` }, status: 401, refusal: 'local_secret_invalid' },
        { path: '/api/app/health', headers: withSecret(), status: 200 },
        { path: '/api/app/connection', headers: {}, status: 200 },
        { path: '/api/app/update-check', headers: {}, status: 401, refusal: 'local_secret_missing' },
        { path: '/api/app/remote/rlo/status', headers: {}, status: 401, refusal: 'local_secret_missing' },
        // An unknown path tells nothing before the secret is shown.
        { path: '/api/app/nothing-here', headers: {}, status: 401, refusal: 'local_secret_missing' },
        { path: '/api/app/nothing-here', headers: withSecret(), status: 404, refusal: 'route_not_found' },
    ];
    for (const c of cases) {
        const answer = await request(port, { path: c.path, headers: c.headers });
        assert.equal(answer.status, c.status, `${c.path} ${JSON.stringify(c.headers)}`);
        if (c.refusal) {
            assert.deepEqual(Object.keys(answer.json).sort(), ['detail', 'ok', 'refusal']);
            assert.equal(answer.json.ok, false);
            assert.equal(answer.json.refusal, c.refusal);
        }
    }
    const put = await request(port, { method: 'PUT', path: '/api/app/connection', body: { host: 'https://a.example', key: 'cv_x' } });
    assert.equal(put.status, 401, 'storing a connection needs the secret');
});

test('only the loopback names on the console port are answered', async (t) => {
    const { port } = await startConsole(t);
    const cases = [
        { host: `127.0.0.1:${port}`, status: 200 },
        { host: `localhost:${port}`, status: 200 },
        { host: `LOCALHOST:${port}`, status: 200 },
        { host: 'rebound.example.com', status: 403 },
        { host: `rebound.example.com:${port}`, status: 403 },
        { host: `127.0.0.1:${port + 1}`, status: 403 },
        { host: '127.0.0.1', status: 403 },
        { host: `[::1]:${port}`, status: 403 },
    ];
    for (const c of cases) {
        for (const path of ['/api/app/connection', '/api/app/health', '/api/drovik/agent/stream']) {
            if (c.status === 200 && path.endsWith('stream')) continue;
            const answer = await request(port, { path, headers: withSecret({ host: c.host }) });
            assert.equal(answer.status, c.status, `${c.host} ${path}`);
            if (c.status === 403) assert.equal(answer.json.refusal, 'host_not_allowed');
        }
    }
});

test('CORS lets only the app origin read answers and answers its preflights', async (t) => {
    const { port } = await startConsole(t);

    const preflight = await request(port, {
        method: 'OPTIONS',
        path: '/api/app/health',
        headers: { origin: APP_ORIGIN, 'access-control-request-method': 'GET', 'access-control-request-headers': 'x-drovik-local-secret,content-type' },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers['access-control-allow-origin'], APP_ORIGIN);
    const allowed = preflight.headers['access-control-allow-headers'].split(',').map((h) => h.trim().toLowerCase());
    assert.ok(allowed.includes('x-drovik-local-secret') && allowed.includes('content-type'));
    assert.match(preflight.headers['access-control-allow-methods'], /\bPUT\b/);

    const fromApp = await request(port, { path: '/api/app/health', headers: withSecret({ origin: APP_ORIGIN }) });
    assert.equal(fromApp.status, 200);
    assert.equal(fromApp.headers['access-control-allow-origin'], APP_ORIGIN);

    for (const origin of ['https://evil.example', 'null', 'http://127.0.0.1:8080', 'corvantine-app://evil']) {
        for (const [method, path] of [['OPTIONS', '/api/app/health'], ['GET', '/api/app/connection'], ['GET', '/api/drovik/agent/stream']]) {
            const answer = await request(port, { method, path, headers: { origin } });
            assert.equal(answer.status, 403, `${origin} ${method} ${path}`);
            assert.equal(answer.headers['access-control-allow-origin'], undefined);
        }
    }

    const plain = await request(port, { path: '/api/app/connection' });
    assert.equal(plain.headers['access-control-allow-origin'], undefined, 'no blanket CORS grant');
});

test('the request log tells authorised from refused and never holds the secret or the key', async (t) => {
    const remote = await startFakeRemote(t, (req, res) => res.end('{}'));
    const { port, child, home } = await startConsole(t);
    const key = await linkConsole(port, remote.origin, 'cv_log_probe_key_987654321');
    await request(port, { path: `/api/app/remote/echo?token=${key}`, headers: withSecret() });
    await request(port, { path: '/api/app/health', headers: { 'x-drovik-local-secret': `${SECRET}x` } });
    await request(port, { method: 'PUT', path: '/api/app/connection', headers: withSecret(), body: '{broken' });
    await request(port, { path: '/api/app/connection' });
    await new Promise((r) => setTimeout(r, 100));
    const file = readFileSync(join(home, 'console.log'), 'utf8');
    for (const log of [child.err, file]) {
        assert.match(log, /GET \/api\/app\/remote\/echo 200 \d+ms authorised/);
        assert.match(log, /GET \/api\/app\/health 401 \d+ms refused/);
        assert.match(log, /GET \/api\/app\/connection 200 \d+ms open/);
        assert.ok(!log.includes(SECRET), 'secret in the log');
        assert.ok(!log.includes(key), 'key in the log');
    }
    assert.equal(statSync(join(home, 'console.log')).mode & 0o777, 0o600);
});
