// Scanning never holds the console up: while a megabyte on one line is read, every request is
// answered at once, and a stop ends the scan.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { compilePattern } from '../lib/patterns.mjs';
import { StreamReader, request, startConsole, tempDir, withSecret } from './helpers.mjs';
import { api, startModel } from './agent-helpers.mjs';

const LINE = 'ab1 '.repeat(256 * 1024); // 1 MiB, no line break
const ANSWER_LIMIT_MS = 1000;

// A deployment's pack whose rules make the engine read every character the slow way (a
// lookbehind turns its fast paths off), with as many rules as it takes on this machine for the
// line above to need about three seconds: long enough that a scan on the console's own thread
// could not go unnoticed, however fast the machine.
const SLOW_RULE = (n) => ({
    id: `slow.${n}`, refusal: 'slow_reading', severity: 'low', summary: 'Read slowly.', remediation: 'None.',
    pattern: `(?<![a-z])(?:[a-z]+\\d)+x{${n}}`, flags: 'i',
});
const SCAN_TARGET_MS = 3000;

function slowPack() {
    const probe = compilePattern(SLOW_RULE(1).pattern, 'i').re;
    const started = performance.now();
    probe.test(LINE);
    const perRule = Math.max(performance.now() - started, 1);
    const count = Math.min(Math.max(Math.ceil(SCAN_TARGET_MS / perRule), 3), 200);
    return {
        id: 'slow-reading',
        version: '1',
        compiled_at: '2026-12-01T00:00:00Z',
        rules: Array.from({ length: count }, (_, i) => SLOW_RULE(i + 1)),
    };
}

async function timed(call) {
    const started = Date.now();
    const answer = await call();
    return { answer, ms: Date.now() - started };
}

test('the console answers within a second while a megabyte on one line is scanned, and a stop ends the scan', async (t) => {
    const home = tempDir();
    mkdirSync(join(home, 'packs'));
    writeFileSync(join(home, 'packs', 'slow.json'), JSON.stringify(slowPack()));
    const write = { action: 'write', path: 'big.txt', content: LINE };
    const ollamaUrl = await startModel(t, [write, write]);
    const { port } = await startConsole(t, { home, env: { DROVIK_OLLAMA_URL: ollamaUrl } });
    const stream = new StreamReader(port);
    t.after(() => stream.close());
    await stream.ready;

    // Health, asked again and again until the write has been scanned and applied.
    const first = tempDir();
    const started = Date.now();
    const runId = (await api(port, 'POST', '/api/drovik/agent/runs', { repo: first, message: 'Write the big file' })).json.run_id;
    const mine = (id, type) => (e) => e.type === type && e.run_id === id;
    let applied = false;
    const done = stream.next(mine(runId, 'write_applied'), { limitMs: 120_000 }).then(() => (applied = true));
    const answers = [];
    while (!applied) {
        const { answer, ms } = await timed(() => request(port, { path: '/api/app/health', headers: withSecret() }));
        assert.equal(answer.status, 200);
        answers.push(ms);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await done;
    const scanMs = Date.now() - started;
    assert.ok(scanMs > 1500, `the scan took ${scanMs} ms: too short to show anything`);
    assert.ok(answers.length >= 10, `${answers.length} health answers during the scan`);
    assert.ok(Math.max(...answers) < ANSWER_LIMIT_MS, `health answered in ${Math.max(...answers)} ms at worst`);
    assert.equal(existsSync(join(first, 'big.txt')), true);

    // A stop in the middle of the same scan is answered at once, and nothing is written.
    const second = tempDir();
    const stopId = (await api(port, 'POST', '/api/drovik/agent/runs', { repo: second, message: 'Write it again' })).json.run_id;
    await new Promise((resolve) => setTimeout(resolve, 500));
    const { answer: stopped, ms: stopMs } = await timed(() => api(port, 'POST', `/api/drovik/agent/runs/${stopId}/stop`));
    assert.deepEqual([stopped.status, stopped.json.run.refusal], [200, 'agent_run_aborted']);
    assert.ok(stopMs < ANSWER_LIMIT_MS, `the stop answered in ${stopMs} ms`);
    assert.ok(stopMs + 500 < scanMs, 'the stop came while the scan was still going');
    await stream.next(mine(stopId, 'run_finished'));
    assert.equal(existsSync(join(second, 'big.txt')), false);
    // The scanner goes on serving after a scan was cut short.
    const health = await request(port, { path: '/api/app/health', headers: withSecret() });
    assert.equal(health.status, 200);
});
