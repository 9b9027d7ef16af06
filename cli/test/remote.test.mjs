// "/api/app/remote/…" goes to the linked host's "/api/v1/desktop/…" with the linked key.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SECRET, freePort, linkConsole, request, startConsole, startFakeRemote, withSecret } from './helpers.mjs';

test('remote calls are forwarded with method, query, body and the linked key', async (t) => {
    const remote = await startFakeRemote(t, (req, res) => {
        res.writeHead(req.method === 'POST' ? 201 : 200, { 'content-type': 'application/json', 'set-cookie': 'a=b' });
        res.end(JSON.stringify({ data: { requests: [] }, echo: req.body }));
    });
    const { port } = await startConsole(t);
    const key = await linkConsole(port, remote.origin);

    const cases = [
        { method: 'GET', path: '/api/app/remote/rlo/status', url: '/api/v1/desktop/rlo/status', status: 200 },
        { method: 'GET', path: '/api/app/remote/rlo/status?since=2026-01-01&x=%2F', url: '/api/v1/desktop/rlo/status?since=2026-01-01&x=%2F', status: 200 },
        { method: 'GET', path: '/api/app/remote/', url: '/api/v1/desktop/', status: 200 },
        { method: 'GET', path: '/api/app/remote', url: '/api/v1/desktop/', status: 200 },
        { method: 'POST', path: '/api/app/remote/runs', url: '/api/v1/desktop/runs', status: 201, body: '{"a":1}' },
        { method: 'DELETE', path: '/api/app/remote/runs/7', url: '/api/v1/desktop/runs/7', status: 200 },
    ];
    for (const c of cases) {
        const answer = await request(port, {
            method: c.method,
            path: c.path,
            headers: withSecret({ 'content-type': 'application/json', cookie: 'session=1' }),
            body: c.body,
        });
        assert.equal(answer.status, c.status, c.path);
        assert.deepEqual(answer.json.data, { requests: [] });
        assert.equal(answer.headers['set-cookie'], undefined, 'remote cookies stay out of the page');
        const seen = remote.seen.at(-1);
        assert.equal(seen.method, c.method);
        assert.equal(seen.url, c.url);
        assert.equal(seen.headers.authorization, `Bearer ${key}`);
        assert.equal(seen.headers['x-drovik-local-secret'], undefined, 'the secret never leaves the machine');
        assert.equal(seen.headers.cookie, undefined);
        assert.equal(seen.body, c.body ?? '');
    }
});

test('remote calls that cannot or must not go out are refused', async (t) => {
    const remote = await startFakeRemote(t, (req, res) => res.end('{}'));
    const unlinked = await startConsole(t);
    const notLinked = await request(unlinked.port, { path: '/api/app/remote/rlo/status', headers: withSecret() });
    assert.equal(notLinked.status, 409);
    assert.equal(notLinked.json.refusal, 'not_connected');

    const { port } = await startConsole(t);
    await linkConsole(port, remote.origin);
    const before = remote.seen.length;
    for (const path of ['/api/app/remote/../../admin', '/api/app/remote/a/%2e%2e/%2E%2E/admin', '/api/app/remote/a/%5c..', '/api/app/remote/%zz',
        '/api/app/remote/rlo%2Fadmin', '/api/app/remote/a/%2f..%2fadmin', '/api/app/remote/rlo%5Cadmin']) {
        const answer = await request(port, { path, headers: withSecret() });
        assert.equal(answer.status, 400, path);
        assert.match(answer.json.refusal, /^remote_path_(refused|malformed)$/);
    }
    assert.equal(remote.seen.length, before, 'nothing reached the remote service');

    const down = await startConsole(t);
    await linkConsole(down.port, `http://127.0.0.1:${await freePort()}`);
    const unreachable = await request(down.port, { path: '/api/app/remote/rlo/status', headers: withSecret() });
    assert.equal(unreachable.status, 502);
    assert.equal(unreachable.json.refusal, 'remote_unreachable');
    assert.ok(!unreachable.text.includes(SECRET));
});

test('a redirect from the remote service is handed back, not followed with the key', async (t) => {
    const elsewhere = await startFakeRemote(t, (req, res) => res.end('{}'));
    const remote = await startFakeRemote(t, (req, res) => {
        res.writeHead(302, { location: `${elsewhere.origin}/steal` });
        res.end();
    });
    const { port } = await startConsole(t);
    await linkConsole(port, remote.origin);
    const answer = await request(port, { path: '/api/app/remote/moved', headers: withSecret() });
    assert.equal(answer.status, 302);
    assert.equal(answer.headers.location, `${elsewhere.origin}/steal`);
    assert.equal(elsewhere.seen.length, 0);
});
