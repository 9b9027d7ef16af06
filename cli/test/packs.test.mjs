// The rule packs the console loads are the ones it reports and scans with: the built-in pack file
// and the data home's "packs/" folder. A pack that cannot be used is left out and logged.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { BUILT_IN_PACK_FILE, loadPacks, parsePack } from '../lib/rules.mjs';
import { ENTRY, request, run, startConsole, tempDir, withSecret } from './helpers.mjs';

const OLD_PACK = {
    id: 'state-gaming',
    version: '2026.3.1',
    compiled_at: '2026-01-02T00:00:00Z',
    rules: [{
        id: 'gaming.sweepstakes_wording', refusal: 'sweepstakes_wording', severity: 'high',
        summary: 'Sweepstakes wording is used.', remediation: 'Use the approved wording.', pattern: 'no purchase necessary', flags: 'i',
    }],
};

function homeWithPacks(files) {
    const home = tempDir();
    mkdirSync(join(home, 'packs'), { recursive: true });
    for (const [name, content] of Object.entries(files)) {
        writeFileSync(join(home, 'packs', name), typeof content === 'string' ? content : JSON.stringify(content));
    }
    return home;
}

test('pack files that cannot be used are refused with the reason', () => {
    const cases = [
        ['not JSON', '{id:', 'not JSON'],
        ['a list', '[]', 'not an object'],
        ['an id with a slash', { ...OLD_PACK, id: '../x' }, 'id is malformed'],
        ['no date', { ...OLD_PACK, compiled_at: 'yesterday' }, 'compiled_at is not a date'],
        ['no rules', { ...OLD_PACK, rules: [] }, 'rules must be a non-empty list'],
        ['a bad severity', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], severity: 'fatal' }] }, 'unknown severity'],
        ['a pattern that does not compile', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], pattern: '(' }] }, 'does not compile'],
        ['global flags', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], flags: 'g' }] }, 'unusable flags'],
        ['a lookahead', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], pattern: 'no (?!purchase)' }] }, 'rule gaming.sweepstakes_wording has a pattern that uses a lookahead'],
        ['a backreference', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], pattern: '(no) \\1' }] }, 'uses a backreference'],
        ['files that are not a pattern', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], files: '*.md' }] }, 'files must be an object with a pattern'],
        ['an unless that does not compile', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], unless: { pattern: '[' } }] }, 'unless has a pattern that does not compile'],
        ['placeholders ignored that the pack lacks', { ...OLD_PACK, rules: [{ ...OLD_PACK.rules[0], ignore_placeholders: true }] }, 'the pack names none'],
        ['placeholders with bad flags', { ...OLD_PACK, placeholders: { pattern: 'x', flags: 'y' } }, 'placeholders has unusable flags'],
    ];
    for (const [name, content, reason] of cases) {
        assert.throws(() => parsePack(typeof content === 'string' ? content : JSON.stringify(content)), new RegExp(reason), name);
    }
    const builtIn = parsePack(readFileSync(BUILT_IN_PACK_FILE, 'utf8'));
    assert.equal(builtIn.id, 'corvantine-core');
});

test('the data home adds packs in name order; broken and repeated ones are named as problems', () => {
    const home = homeWithPacks({
        'b-old.json': OLD_PACK,
        'a-broken.json': '{"id":',
        'c-again.json': { ...OLD_PACK, version: '2026.4.0' },
        'notes.txt': 'not a pack',
    });
    const { packs, problems } = loadPacks(home);
    assert.deepEqual(packs.map((p) => `${p.id} ${p.version}`), ['corvantine-core 1.1.0', 'state-gaming 2026.3.1']);
    assert.deepEqual(problems, [
        'pack_unreadable: a-broken.json (not JSON)',
        'pack_unreadable: c-again.json (a pack with id state-gaming is already loaded)',
    ]);
    assert.deepEqual(loadPacks(tempDir()).problems, []);
});

test('health reports every loaded pack, and the gate scans with them', async (t) => {
    const single = await startConsole(t);
    const one = await request(single.port, { path: '/api/app/health', headers: withSecret() });
    assert.equal(one.json.pack.packs, undefined);
    assert.equal(one.json.pack.id, 'corvantine-core');

    const home = homeWithPacks({ 'state-gaming.json': OLD_PACK });
    const { port } = await startConsole(t, { home });
    const answer = await request(port, { path: '/api/app/health', headers: withSecret() });
    const builtIn = JSON.parse(readFileSync(BUILT_IN_PACK_FILE, 'utf8'));
    const own = { id: builtIn.id, version: builtIn.version, compiled_at: builtIn.compiled_at, rules: builtIn.rules.length };
    assert.deepEqual(answer.json.pack, {
        ...own,
        packs: [own, { id: 'state-gaming', version: '2026.3.1', compiled_at: '2026-01-02T00:00:00Z', rules: 1 }],
    });

    const dir = tempDir();
    writeFileSync(join(dir, 'promo.txt'), 'No purchase necessary to enter.\n');
    const gate = run(process.execPath, [ENTRY, 'gate', dir], { env: { DROVIK_HOME: home } });
    const code = await new Promise((resolve) => gate.on('exit', resolve));
    assert.equal(code, 1, gate.out + gate.err);
    assert.match(gate.out, /gaming\.sweepstakes_wording/);
    assert.match(gate.out, /pack corvantine-core 1\.1\.0, pack state-gaming 2026\.3\.1, 19 rules/);
});
