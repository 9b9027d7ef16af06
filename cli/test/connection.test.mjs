// Linking the console to the remote service: PUT and GET "/api/app/connection".
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { SECRET, request, startConsole, startFakeRemote, tempDir, withSecret } from './helpers.mjs';

// The exact exchange the shell writes by hand; resolves with everything read until close.
// Without `closeHeader` the client asks for nothing, as a page's fetch would.
function shellPut(port, secret, body, closeHeader = true) {
    return new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1');
        let answer = '';
        socket.setEncoding('utf8');
        socket.on('data', (d) => (answer += d));
        socket.on('end', () => resolve(answer));
        socket.on('error', reject);
        socket.setTimeout(5000, () => reject(new Error(`no close after the answer; read so far: ${answer}`)));
        socket.write(
            'PUT /api/app/connection HTTP/1.1\r\n' +
                `Host: 127.0.0.1:${port}\r\n` +
                `x-drovik-local-secret: ${secret}\r\n` +
                'Content-Type: application/json\r\n' +
                `Content-Length: ${Buffer.byteLength(body)}\r\n` +
                (closeHeader ? 'Connection: close\r\n' : '') +
                '\r\n' +
                body,
        );
    });
}

test('a PUT from the shell is answered with HTTP/1.1 200 and the connection is closed', async (t) => {
    const { port, home } = await startConsole(t);
    const answer = await shellPut(port, SECRET, '{"host":"https://app.corvantine.example","key":"cv_abcdefghijklmnopqrstuv"}');
    assert.ok(answer.startsWith('HTTP/1.1 200'), answer);
    const status = await request(port, { path: '/api/app/connection' });
    assert.deepEqual(status.json, { ok: true, connected: true, host: 'https://app.corvantine.example' });
    assert.ok(!status.text.includes('cv_abcdefghijklmnopqrstuv'), 'the key is never given back');

    const file = join(home, 'connection.json');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(JSON.parse(readFileSync(file, 'utf8')).key, 'cv_abcdefghijklmnopqrstuv');

    const unasked = await shellPut(port, SECRET, '{"host":"https://app.corvantine.example","key":"cv_abcdefghijklmnopqrstuv"}', false);
    assert.ok(unasked.startsWith('HTTP/1.1 200'), 'closed after the answer even when the client did not ask');

    const refused = await shellPut(port, 'f'.repeat(64), '{"host":"https://x.example","key":"cv_other"}');
    assert.match(refused, /^HTTP\/1\.1 401 /);
    assert.equal(JSON.parse(readFileSync(file, 'utf8')).host, 'https://app.corvantine.example', 'a refused PUT changes nothing');
});

test('GET reports not connected without a file and with a damaged one', async (t) => {
    const home = tempDir();
    const { port } = await startConsole(t, { home });
    assert.deepEqual((await request(port, { path: '/api/app/connection' })).json, { ok: true, connected: false, host: null });
    writeFileSync(join(home, 'connection.json'), '{"host":');
    assert.deepEqual((await request(port, { path: '/api/app/connection' })).json, { ok: true, connected: false, host: null });
});

test('PUT keeps only a safe host origin and refuses bad bodies', async (t) => {
    const { port, home } = await startConsole(t);
    const put = (body) =>
        request(port, { method: 'PUT', path: '/api/app/connection', headers: withSecret({ 'content-type': 'application/json' }), body });
    const cases = [
        { body: { host: 'https://app.corvantine.example/some/path?q=1', key: 'cv_1' }, status: 200, host: 'https://app.corvantine.example' },
        { body: { host: 'http://localhost:3000', key: 'cv_1' }, status: 200, host: 'http://localhost:3000' },
        { body: { host: 'http://127.0.0.1:8787/', key: 'cv_1' }, status: 200, host: 'http://127.0.0.1:8787' },
        // The key would travel in clear text, or to a name chosen by whoever wrote the link.
        { body: { host: 'http://app.corvantine.example', key: 'cv_1' }, status: 400, refusal: 'connection_host_refused' },
        { body: { host: 'https://user:pw@app.corvantine.example', key: 'cv_1' }, status: 400, refusal: 'connection_host_refused' },
        { body: { host: 'ftp://app.corvantine.example', key: 'cv_1' }, status: 400, refusal: 'connection_host_refused' },
        { body: { host: 'app.corvantine.example', key: 'cv_1' }, status: 400, refusal: 'connection_host_malformed' },
        { body: { host: '', key: 'cv_1' }, status: 400, refusal: 'connection_host_missing' },
        { body: { host: 'https://a.example', key: '' }, status: 400, refusal: 'connection_key_missing' },
        { body: { host: 'https://a.example', key: 'cv_1 2' }, status: 400, refusal: 'connection_key_malformed' },
        { body: { host: 'https://a.example' }, status: 400, refusal: 'connection_key_missing' },
        { body: '[1,2]', status: 400, refusal: 'body_not_object' },
        { body: '{"host":', status: 400, refusal: 'body_not_json' },
    ];
    let stored = null;
    for (const c of cases) {
        const answer = await put(c.body);
        assert.equal(answer.status, c.status, JSON.stringify(c.body));
        if (c.status === 200) {
            assert.equal(answer.json.host, c.host);
            stored = c.host;
        } else {
            assert.equal(answer.json.refusal, c.refusal);
        }
        const kept = JSON.parse(readFileSync(join(home, 'connection.json'), 'utf8'));
        assert.equal(kept.host, stored, 'a refused PUT leaves the stored connection alone');
    }
});

// A link's key that would replace the linked one waits in memory for the user's answer in the
// app's page; the connection file changes only once the user agrees. The remote service names
// the workspace of the waiting key when it can.
test('a key that would replace the linked one waits for the answer', async (t) => {
    const remote = await startFakeRemote(t, (record, res) => {
        const key = (record.headers.authorization ?? '').replace(/^Bearer /, '');
        const names = { cv_new_key_1: 'Riverside Gaming', cv_new_key_2: 'Riverside\u0007 Gaming\n'.repeat(30) };
        if (record.url !== '/api/v1/desktop/workspace' || !(key in names)) {
            res.writeHead(404).end('{}');
            return;
        }
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ workspace: { id: 'org-1', name: names[key] } }));
    });
    const { port, home } = await startConsole(t);
    const file = join(home, 'connection.json');
    const keyOnFile = () => JSON.parse(readFileSync(file, 'utf8')).key;
    const put = (key, replace = 'ask') => shellPut(port, SECRET, JSON.stringify({ host: remote.origin, key, replace }));
    const pending = () => request(port, { path: '/api/app/connection/pending', headers: withSecret() });
    const answer = (body) =>
        request(port, { method: 'POST', path: '/api/app/connection/pending', headers: withSecret({ 'content-type': 'application/json' }), body });

    // Nothing linked yet: linked at once.
    assert.match(await put('cv_old_key'), /^HTTP\/1\.1 200 /);
    assert.equal(keyOnFile(), 'cv_old_key');
    assert.deepEqual((await pending()).json, { ok: true, pending: null });
    // The same key again changes nothing to ask about.
    assert.match(await put('cv_old_key'), /^HTTP\/1\.1 200 /);

    const held = await put('cv_new_key_1');
    assert.match(held, /^HTTP\/1\.1 202 /);
    assert.deepEqual(JSON.parse(held.slice(held.indexOf('\r\n\r\n') + 4)), { ok: true, connected: true, host: remote.origin, pending: true });
    assert.equal(keyOnFile(), 'cv_old_key', 'nothing changes before the answer');
    const asked = (await pending()).json;
    assert.equal(asked.pending.host, remote.origin);
    assert.equal(asked.pending.workspace, 'Riverside Gaming');
    assert.ok(!JSON.stringify(asked).includes('cv_new_key_1'), 'the waiting key is never given out');
    assert.equal((await request(port, { path: '/api/app/connection/pending' })).status, 401, 'only with the secret');

    assert.deepEqual((await answer({ answer: 'keep' })).json, { ok: true, connected: true, host: remote.origin });
    assert.equal(keyOnFile(), 'cv_old_key');
    assert.deepEqual((await pending()).json, { ok: true, pending: null });
    assert.equal((await answer({ answer: 'replace' })).json.refusal, 'connection_nothing_pending');

    // The newest link's key is the one that waits; its workspace name is cleaned and cut.
    await put('cv_new_key_1');
    await put('cv_new_key_2');
    const newest = (await pending()).json.pending.workspace;
    assert.equal(newest.length, 200);
    assert.ok(!/[\x00-\x1f]/.test(newest), JSON.stringify(newest));
    assert.equal((await answer({ answer: 'maybe' })).json.refusal, 'connection_answer_malformed');
    assert.deepEqual((await answer({ answer: 'replace' })).json, { ok: true, connected: true, host: remote.origin });
    assert.equal(keyOnFile(), 'cv_new_key_2');

    // A key the remote service does not know: no workspace is named.
    await put('cv_unknown_key');
    assert.equal((await pending()).json.pending.workspace, null);
    assert.match(await put('cv_x', 'always'), /^HTTP\/1\.1 400 /);
    assert.ok(
        remote.seen.every((r) => r.url === '/api/v1/desktop/workspace' && r.method === 'GET'),
        JSON.stringify(remote.seen.map((r) => r.url)),
    );
});
