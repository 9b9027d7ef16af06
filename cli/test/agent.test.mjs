// Local agent runs against a scripted model: writes and commands, holds and decisions.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { StreamReader, startConsole, tempDir } from './helpers.mjs';
import { api, decideOnCurrent, startModel } from './agent-helpers.mjs';

test('a run applies clean writes, holds risky ones and follows each decision', async (t) => {
    const repo = tempDir();
    mkdirSync(join(repo, 'build'));
    writeFileSync(join(repo, 'build', 'old.o'), 'x');
    const keyLine = '-----BEGIN RSA PRIVATE KEY-----';
    const ollamaUrl = await startModel(t, [
        { action: 'write', path: 'src/a.js', content: 'export const a = 1;\n' },
        { action: 'write', path: '../outside.txt', content: 'no' },
        { action: 'write', path: 'src/db.js', content: 'db.query("SELECT * FROM t WHERE id = " + id);\n' },
        { action: 'write', path: 'src/db.js', content: 'db.query("SELECT * FROM t WHERE id = $1", [id]);\n' },
        { action: 'write', path: 'config/key.pem', content: `${keyLine}\nabc\n` },
        { action: 'command', command: 'rm -rf build' },
        { action: 'command', command: 'ls' },
        { action: 'final', text: 'Done.' },
    ]);
    const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollamaUrl } });
    const stream = new StreamReader(port);
    t.after(() => stream.close());
    await stream.ready;

    const started = await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Add a query helper' });
    assert.equal(started.status, 202);
    const runId = started.json.run_id;
    const mine = (type) => (e) => e.type === type && e.run_id === runId;
    const at = () => stream.events.length;

    const applied = await stream.next(mine('write_applied'));
    assert.equal(applied.path, 'src/a.js');
    assert.deepEqual(applied.diff, { lines_added: 2, lines_removed: 0 });
    assert.equal(readFileSync(join(repo, 'src/a.js'), 'utf8'), 'export const a = 1;\n');

    // The SQL write is held; the file is not written while the run waits.
    const sqlHold = await stream.next(mine('run_held'));
    assert.equal(existsSync(join(repo, '..', 'outside.txt')), false, 'a write outside the folder is refused');
    // Both the event and the held record name the folder, so the page need not ask for the run.
    assert.deepEqual(
        { kind: sqlHold.kind, path: sqlHold.path, refusals: sqlHold.refusals, repo: sqlHold.repo },
        { kind: 'write', path: 'src/db.js', refusals: ['sql_built_from_strings'], repo: realpathSync(repo) },
    );
    assert.equal(existsSync(join(repo, 'src/db.js')), false);
    const held = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    assert.deepEqual([held.held_id, held.repo], [sqlHold.held_id, realpathSync(repo)]);
    assert.equal(held.file_existed, false);
    assert.equal(held.findings[0].rule_id, 'sql.string_built');
    assert.deepEqual(held.findings[0].evidence.map((e) => [e.path, e.line]), [['src/db.js', 1]]);
    assert.deepEqual(held.allowed_actions, ['fix_now', 'delegate', 'dismiss_with_reason', 'escalate_attorney']);
    assert.equal((await api(port, 'GET', `/api/drovik/agent/runs/${runId}`)).json.run.status, 'held');

    const again = await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'More' });
    assert.equal(again.json.refusal, 'agent_run_in_progress');

    const badDecisions = [
        [{ action: 'fix_now' }, 'decision_actor_missing'],
        [{ action: 'approve', actor: 'Dana' }, 'decision_action_unknown'],
        [{ action: 'dismiss_with_reason', actor: 'Dana', reason: '  ' }, 'dismissal_without_reason'],
        [{ action: 'delegate', actor: 'Dana', owner: '' }, 'delegate_without_owner'],
    ];
    for (const [body, refusal] of badDecisions) {
        const answer = await decideOnCurrent(port, runId, body);
        assert.equal(answer.json.refusal, refusal, JSON.stringify(body));
    }
    let from = at();
    assert.equal((await decideOnCurrent(port, runId, { action: 'fix_now', actor: 'Dana' })).status, 200);
    assert.equal((await stream.next(mine('run_resumed'), { from })).action, 'fix_now');
    const fixed = await stream.next((e) => mine('write_applied')(e) && e.path === 'src/db.js', { from });
    assert.ok(fixed);
    assert.match(readFileSync(join(repo, 'src/db.js'), 'utf8'), /\$1/);

    // A critical finding cannot be dismissed; escalating leaves the file unwritten. The next
    // hold may already have arrived with the fixed write, so look from just after that write.
    from = stream.events.indexOf(fixed) + 1;
    const keyHold = await stream.next(mine('run_held'), { from });
    const keyHeld = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    assert.ok(!keyHeld.allowed_actions.includes('dismiss_with_reason'));
    assert.ok(!JSON.stringify(keyHeld.findings).includes(keyLine), 'evidence does not repeat the key');
    const dismiss = await decideOnCurrent(port, runId, { action: 'dismiss_with_reason', actor: 'Dana', reason: 'test key' });
    assert.deepEqual([dismiss.status, dismiss.json.refusal], [409, 'decision_action_refused']);
    await decideOnCurrent(port, runId, { action: 'escalate_attorney', actor: 'Dana' });
    assert.equal((await stream.next(mine('run_resumed'), { from })).held_id, keyHold.held_id);

    // A destructive command waits; dismissing with a reason runs it.
    const commandHold = await stream.next((e) => mine('run_held')(e) && e.kind === 'command', { from });
    assert.deepEqual([commandHold.command, commandHold.command_class, commandHold.command_causes], ['rm -rf build', 'risky', ['destructive']]);
    assert.equal((await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held.repo, realpathSync(repo));
    assert.ok(existsSync(join(repo, 'build')));
    await decideOnCurrent(port, runId, { action: 'dismiss_with_reason', actor: 'Dana', reason: 'stale output' });
    const removed = await stream.next((e) => mine('command_ran')(e) && e.command === 'rm -rf build', { from });
    assert.equal(removed.exit_code, 0);
    assert.equal(existsSync(join(repo, 'build')), false);

    const listed = await stream.next((e) => mine('command_ran')(e) && e.command === 'ls', { from });
    assert.equal(listed.exit_code, 0, 'a read-only command runs without a hold');
    assert.equal((await stream.next(mine('final_response'), { from })).text, 'Done.');
    const finished = await stream.next(mine('run_finished'), { from });
    assert.equal(finished.ok, true);
    assert.equal(stream.events.filter(mine('run_held')).length, 3);

    const runInfo = (await api(port, 'GET', `/api/drovik/agent/runs/${encodeURIComponent(runId)}`)).json.run;
    assert.equal(runInfo.status, 'done');
    const late = await decideOnCurrent(port, runId, { action: 'fix_now', actor: 'Dana' });
    assert.deepEqual([late.status, late.json.refusal], [409, 'agent_run_not_held']);

    const decisions = (await api(port, 'GET', `/api/drovik/decisions?path=${encodeURIComponent(repo)}`)).json.decisions;
    assert.deepEqual(
        decisions.map((d) => [d.action, d.refusal, d.held_kind, d.actor]),
        [['fix_now', 'sql_built_from_strings', 'write', 'Dana'], ['escalate_attorney', 'hardcoded_private_key', 'write', 'Dana'], ['dismiss_with_reason', 'command_destructive', 'command', 'Dana']],
    );
    assert.equal(new Set(decisions.map((d) => d.hold_decision_id)).size, 3);

    // A page that connects later still sees what happened.
    const latecomer = new StreamReader(port);
    t.after(() => latecomer.close());
    await latecomer.next(mine('run_finished'));
});

test('runs that cannot start or cannot reach a model are refused with their codes', async (t) => {
    const folder = tempDir();
    writeFileSync(join(folder, 'file.txt'), 'x');
    const { port } = await startConsole(t);
    const cases = [
        [{ message: 'x' }, 400, 'agent_missing_repo'],
        [{ repo: 'relative/path', message: 'x' }, 400, 'agent_missing_repo'],
        [{ repo: join(folder, 'gone'), message: 'x' }, 404, 'agent_missing_repo'],
        [{ repo: join(folder, 'file.txt'), message: 'x' }, 400, 'agent_target_not_a_directory'],
        [{ repo: folder, message: '  ' }, 400, 'agent_missing_message'],
    ];
    for (const [body, status, refusal] of cases) {
        const answer = await api(port, 'POST', '/api/drovik/agent/runs', body);
        assert.deepEqual([answer.status, answer.json.refusal], [status, refusal], JSON.stringify(body));
    }
    assert.equal((await api(port, 'GET', '/api/drovik/agent/runs/run_nothing/held')).json.refusal, 'agent_run_not_found');
    assert.equal((await api(port, 'POST', '/api/drovik/agent/runs/run_nothing/stop')).json.refusal, 'agent_run_not_found');

    const noModels = await startModel(t, null);
    for (const [env, refusal] of [[{}, 'agent_ollama_unreachable'], [{ DROVIK_OLLAMA_URL: noModels }, 'agent_no_local_model']]) {
        const console_ = await startConsole(t, { env });
        const stream = new StreamReader(console_.port);
        t.after(() => stream.close());
        const started = await api(console_.port, 'POST', '/api/drovik/agent/runs', { repo: folder, message: 'x' });
        const finished = await stream.next((e) => e.type === 'run_finished' && e.run_id === started.json.run_id);
        assert.deepEqual([finished.ok, finished.refusal], [false, refusal]);
        const info = (await api(console_.port, 'GET', `/api/drovik/agent/runs/${started.json.run_id}`)).json.run;
        assert.deepEqual([info.status, info.refusal], ['stopped', refusal]);
    }
});

// Command lines of the live processes that mention `marker`.
function processesWith(marker) {
    const found = [];
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
            if (line.includes(marker) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ')) found.push(line);
        } catch {
            // Gone while we looked.
        }
    }
    return found;
}

// A model that takes every chat and never answers; `open` counts the chats still waiting.
async function silentModel(t) {
    const chats = new Set();
    const server = createServer((req, res) => {
        if (req.url === '/api/tags') return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ models: [{ name: 'slow:latest' }] }));
        chats.add(res);
        res.on('close', () => chats.delete(res));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    t.after(() => server.close());
    return { url: `http://127.0.0.1:${server.address().port}`, open: () => chats.size };
}

async function until(check, what, limitMs = 10_000) {
    const deadline = Date.now() + limitMs;
    while (!check()) {
        if (Date.now() > deadline) throw new Error(`${what} never happened`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

test('a stopped run ends at once: its command is killed, its model call dropped, its hold cleared, its folder free', async (t) => {
    const marker = `stop-marker-${process.pid}-${Date.now()}.log`;
    const scripted = (reply) => async () => ({ url: await startModel(t, [reply]), open: () => 0 });
    const cases = [
        {
            name: 'waiting on a held write',
            model: scripted({ action: 'write', path: 'src/secret.js', content: 'export const password = "hunter2hunter2";\n' }),
            busy: (stream, mine) => stream.next(mine('run_held')),
        },
        { name: 'running a command', model: scripted({ action: 'command', command: `tail -f ${marker}` }), busy: () => until(() => processesWith(marker).length > 0, 'the command') },
        { name: 'waiting on the model', model: () => silentModel(t), busy: (stream, mine, model) => until(() => model.open() > 0, 'the model call') },
    ];
    for (const { name, model: startIt, busy } of cases) {
        const repo = tempDir();
        writeFileSync(join(repo, marker), 'x\n');
        const model = await startIt();
        const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: model.url } });
        const stream = new StreamReader(port);
        t.after(() => stream.close());
        await stream.ready;
        const runId = (await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Go' })).json.run_id;
        const mine = (type) => (e) => e.type === type && e.run_id === runId;
        await busy(stream, mine, model);

        // The console answers once the run has ended; a run that cannot be stopped never does.
        const late = new Promise((resolve, reject) => setTimeout(() => reject(new Error(`${name}: the stop did not end the run`)), 10_000).unref());
        const stopped = await Promise.race([api(port, 'POST', `/api/drovik/agent/runs/${runId}/stop`), late]);
        assert.deepEqual([stopped.status, stopped.json.run.status, stopped.json.run.refusal], [200, 'stopped', 'agent_run_aborted'], name);
        const finished = await stream.next(mine('run_finished'));
        assert.deepEqual([finished.ok, finished.refusal], [false, 'agent_run_aborted'], name);
        assert.equal(stream.events.some(mine('agent_error')), false, `${name}: a stop is not an error`);
        // The answer comes once the sandbox's output has closed, that is once every process in
        // it has begun to exit; one may still be finishing its exit for a few milliseconds.
        await until(() => processesWith(marker).length === 0, `${name}: nothing the run started is left`, 1_000);
        await until(() => model.open() === 0, `${name}: the model call's end`);
        assert.equal((await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held, null, name);
        assert.equal((await decideOnCurrent(port, runId, { action: 'fix_now', actor: 'Dana' })).json.refusal, 'agent_run_not_held', name);
        assert.equal(existsSync(join(repo, 'src/secret.js')), false, name);
        const again = await api(port, 'POST', `/api/drovik/agent/runs/${runId}/stop`);
        assert.deepEqual([again.status, again.json.refusal], [409, 'agent_run_not_running'], name);
        const next = await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Again' });
        assert.equal(next.status, 202, `${name}: the folder is free again`);
    }
});
