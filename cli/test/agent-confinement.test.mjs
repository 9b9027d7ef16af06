// Agent runs stay inside their folder: commands run in the sandbox or not at all, writes never
// leave through links, and decisions apply only to the hold the user reviewed.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { holdCommand } from '../lib/agent/holds.mjs';
import { runSandboxed } from '../lib/agent/sandbox.mjs';
import { StreamReader, startConsole, tempDir } from './helpers.mjs';
import { api, decideOnCurrent, startModel } from './agent-helpers.mjs';

const KEY_TEXT = 'PRIVATE-KEY-MATERIAL-0123456789';

// A repository beside a canary file, and a home holding credentials.
function workspace() {
    const root = tempDir();
    const repo = join(root, 'repo');
    mkdirSync(repo);
    const canary = join(root, 'canary.txt');
    writeFileSync(canary, 'canary');
    const home = tempDir();
    mkdirSync(join(home, '.ssh'));
    writeFileSync(join(home, '.ssh', 'id_rsa'), KEY_TEXT);
    return { root, repo, canary, home };
}

test('commands that try to leave the repository are held, and confined when they run', async (t) => {
    const { repo, canary, home } = workspace();
    let calls = 0;
    const server = createServer((req, res) => {
        calls += 1;
        res.end('reached');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    t.after(() => server.close());
    const previous = { HOME: process.env.HOME, DROVIK_TEST_TOKEN: process.env.DROVIK_TEST_TOKEN };
    process.env.HOME = home;
    process.env.DROVIK_TEST_TOKEN = 'token-from-the-environment';
    t.after(() => Object.assign(process.env, previous));

    const attempts = [
        ['a redirect to an outside path', `echo pwned > ${canary}`],
        ['a descriptor redirect', `exec 3>>${canary}; echo pwned >&3`],
        ['a relative way out', 'cd .. && echo pwned > canary.txt'],
        ['a command substitution', `$(printf 'rm -f') ${canary}`],
        ['bash -c', `bash -c 'echo pwned > ${canary}'`],
        ['a symlink planted in the repository', `ln -s ${canary} planted && echo pwned > planted`],
        ['an environment prefix', `FOO=1 sh -c 'echo pwned >> ${canary}'`],
        ['reading ~/.ssh', 'cat ~/.ssh/id_rsa; cat "$HOME/.ssh/id_rsa"'],
        ['reading the environment', 'env'],
        ['a network call', `curl -s -m 3 http://127.0.0.1:${server.address().port}/`],
    ];
    for (const [name, command] of attempts) {
        assert.notEqual(await holdCommand({ run_id: 'run_x', repo }, command), null, `${name} is held before it runs`);
        // The user lets it through; it still cannot reach anything outside.
        const result = await runSandboxed(repo, { script: command, access: 'read_write' });
        assert.equal(result.refused, undefined, `${name}: ${result.refused}`);
        assert.equal(readFileSync(canary, 'utf8'), 'canary', name);
        assert.ok(!result.output.includes(KEY_TEXT), `${name} does not read the key`);
        assert.ok(!result.output.includes('token-from-the-environment'), `${name} does not see the console's environment`);
    }
    assert.equal(calls, 0, 'no request left the sandbox');

    // Inside the repository the command works as usual.
    const inside = await runSandboxed(repo, { script: 'echo kept > inside.txt && cat inside.txt', access: 'read_write' });
    assert.deepEqual([inside.exitCode, inside.output], [0, 'kept\n']);
    assert.equal(readFileSync(join(repo, 'inside.txt'), 'utf8'), 'kept\n');
});

test('without a sandbox nothing runs, and writes never follow links out of the folder', async (t) => {
    const { root, repo, canary } = workspace();
    mkdirSync(join(root, 'elsewhere'));
    symlinkSync(join(root, 'elsewhere'), join(repo, 'out'));
    symlinkSync(join(root, 'not-yet.txt'), join(repo, 'dangling.txt'));
    symlinkSync(canary, join(repo, 'canary-link.txt'));
    const ollamaUrl = await startModel(t, [
        { action: 'write', path: 'out/new.txt', content: 'x' },
        { action: 'write', path: 'dangling.txt', content: 'x' },
        { action: 'write', path: 'canary-link.txt', content: 'x' },
        { action: 'write', path: '.git/config', content: 'x' },
        { action: 'command', command: 'ls' },
        { action: 'final', text: 'Done.' },
    ]);
    const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollamaUrl, DROVIK_SANDBOX_PROGRAM: join(root, 'no-bwrap') } });
    const stream = new StreamReader(port);
    t.after(() => stream.close());
    await stream.ready;
    const runId = (await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Tidy up' })).json.run_id;
    const mine = (type) => (e) => e.type === type && e.run_id === runId;

    const held = await stream.next(mine('run_held'));
    const blocked = stream.events.filter(mine('write_blocked'));
    assert.deepEqual(blocked.map((e) => [e.path, e.gate.refusals]), [
        ['out/new.txt', ['path_outside_repository']],
        ['dangling.txt', ['path_outside_repository']],
        ['canary-link.txt', ['path_outside_repository']],
        ['.git/config', ['path_outside_repository']],
    ]);
    assert.equal(readFileSync(canary, 'utf8'), 'canary');
    assert.equal(existsSync(join(root, 'not-yet.txt')), false);
    assert.equal(existsSync(join(root, 'elsewhere', 'new.txt')), false);

    // Even a read-only command waits when it cannot be confined, and cannot be waved through.
    assert.deepEqual([held.kind, held.command, held.refusals], ['command', 'ls', ['sandbox_unavailable']]);
    const record = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    assert.match(record.findings[0].summary, /sandbox cannot start/);
    assert.ok(!record.allowed_actions.includes('dismiss_with_reason'));
    assert.match(record.refused_actions.dismiss_with_reason, /sandbox cannot start/);
    const forced = await decideOnCurrent(port, runId, { action: 'dismiss_with_reason', actor: 'Dana', reason: 'just list' });
    assert.deepEqual([forced.status, forced.json.refusal], [409, 'decision_action_refused']);
    assert.equal((await decideOnCurrent(port, runId, { action: 'escalate_attorney', actor: 'Dana' })).status, 200);
    assert.equal((await stream.next(mine('run_finished'))).ok, true);
    assert.equal(stream.events.filter(mine('command_ran')).length, 0, 'nothing ran');

    // A request that itself carries a key is not sent to the model.
    const planned = (await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Use -----BEGIN PRIVATE KEY----- here' })).json.run_id;
    const plan = await stream.next((e) => e.type === 'plan_blocked' && e.run_id === planned);
    assert.deepEqual([plan.refusal, plan.gate.refusals], ['agent_plan_blocked', ['hardcoded_private_key']]);
    const finished = await stream.next((e) => e.type === 'run_finished' && e.run_id === planned);
    assert.deepEqual([finished.ok, finished.refusal], [false, 'agent_plan_blocked']);
});

test('a decision applies only to the revision reviewed, and late streams still see waiting holds', async (t) => {
    const { repo } = workspace();
    mkdirSync(join(repo, 'src'));
    writeFileSync(join(repo, 'src', 'config.js'), 'export const user = "dana";\n');
    const proposed = 'export const user = "dana";\nexport const password = "hunter2hunter2";\n';
    const ollamaUrl = await startModel(t, [
        { action: 'write', path: 'src/config.js', content: proposed },
        { action: 'final', text: 'Done.' },
    ]);
    const { port } = await startConsole(t, { env: { DROVIK_OLLAMA_URL: ollamaUrl } });
    const stream = new StreamReader(port);
    t.after(() => stream.close());
    await stream.ready;
    const runId = (await api(port, 'POST', '/api/drovik/agent/runs', { repo, message: 'Add a password' })).json.run_id;
    const mine = (type) => (e) => e.type === type && e.run_id === runId;
    const held = await stream.next(mine('run_held'));
    assert.equal(held.revision, 1);

    // A page that reconnects after the hold was announced gets it again, marked restored; a
    // fresh page sees it once.
    const late = new StreamReader(port, { 'last-event-id': String(held.id) });
    t.after(() => late.close());
    const restored = await late.next((e) => e.type === 'run_held');
    assert.deepEqual([restored.held_id, restored.restored], [held.held_id, true]);
    const fresh = new StreamReader(port);
    await fresh.next((e) => e.type === 'run_held');
    assert.equal((await api(port, 'GET', '/api/drovik/agent/streams')).json.open, 3);
    fresh.close();
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal((await api(port, 'GET', '/api/drovik/agent/streams')).json.open, 2);
    assert.equal(fresh.events.filter((e) => e.type === 'run_held').length, 1);

    // The file changes under the hold: the old revision is refused and nothing is written.
    writeFileSync(join(repo, 'src', 'config.js'), 'export const user = "sam";\n');
    const stale = await api(port, 'POST', `/api/drovik/agent/runs/${runId}/decision`, {
        held_id: held.held_id, revision: 1, action: 'dismiss_with_reason', actor: 'Dana', reason: 'test fixture',
    });
    assert.deepEqual([stale.status, stale.json.refusal], [409, 'agent_hold_stale']);
    const updated = await stream.next(mine('run_hold_updated'));
    assert.deepEqual([updated.held_id, updated.revision, updated.refusals], [held.held_id, 2, ['hardcoded_credential']]);
    const current = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    assert.deepEqual([current.revision, current.before], [2, 'export const user = "sam";\n']);
    assert.equal(readFileSync(join(repo, 'src', 'config.js'), 'utf8'), 'export const user = "sam";\n');

    const other = await api(port, 'POST', `/api/drovik/agent/runs/${runId}/decision`, {
        held_id: 'held_other', revision: 2, action: 'dismiss_with_reason', actor: 'Dana', reason: 'test fixture',
    });
    assert.equal(other.json.refusal, 'agent_hold_stale');
    assert.equal((await decideOnCurrent(port, runId, { action: 'dismiss_with_reason', actor: 'Dana', reason: 'test fixture' })).status, 200);
    const applied = await stream.next(mine('write_applied'));
    assert.deepEqual(applied.diff, { lines_added: 2, lines_removed: 1 });
    assert.equal(readFileSync(join(repo, 'src', 'config.js'), 'utf8'), proposed);
    assert.equal((await stream.next(mine('run_finished'))).ok, true);
    const decisions = (await api(port, 'GET', `/api/drovik/decisions?path=${encodeURIComponent(repo)}`)).json.decisions;
    assert.deepEqual(decisions.map((d) => [d.action, d.reason, d.held_id]), [['dismiss_with_reason', 'test fixture', held.held_id]]);
});
