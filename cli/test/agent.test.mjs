// Local agent runs against a scripted model: writes and commands, holds and decisions.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
    assert.deepEqual({ kind: sqlHold.kind, path: sqlHold.path, refusals: sqlHold.refusals }, { kind: 'write', path: 'src/db.js', refusals: ['sql_built_from_strings'] });
    assert.equal(existsSync(join(repo, 'src/db.js')), false);
    const held = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    assert.equal(held.held_id, sqlHold.held_id);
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
