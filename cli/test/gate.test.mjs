// The "gate" command and its rule pack.
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { scanText } from '../lib/gate.mjs';
import { RULES } from '../lib/rules.mjs';
import { ENTRY, exited, run, tempDir } from './helpers.mjs';

// Lines each rule must catch, and near misses it must let pass.
const RULE_CASES = [
    ['secret.private_key', ['-----BEGIN RSA PRIVATE KEY-----', '-----BEGIN OPENSSH PRIVATE KEY-----', '-----BEGIN PRIVATE KEY-----'], ['-----BEGIN PUBLIC KEY-----', '-----BEGIN CERTIFICATE-----']],
    ['secret.cloud_access_key', ['aws_id = "AKIAABCDEFGHIJKLMNOP"'], ['AKIA_NOT_A_KEY', 'AKIAabcdefghijklmnop']],
    ['secret.token_literal', [`token: ghp_${'a'.repeat(36)}`, 'OPENAI=sk-abcdefghijklmnopqrstuvwx'], ['ghp_short', 'task-list']],
    ['secret.assigned_password', ['password = "hunter2hunter2"', "const apiKey: 'abcdef123456'", '"api_key": "0123456789"'], ['password = os.environ["PW"]', 'password = ""', 'passwordHint = "x"']],
    ['code.eval_dynamic', ['eval(req.body.code)', 'result = eval( userInput )', 'const f = new Function(src)'], ['eval("1 + 1")', 'regex.eval(x)', 'evaluate(x)', 'medieval(x)']],
    ['tls.verification_disabled', ['https.request({ rejectUnauthorized: false })', 'process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0"', 'requests.get(url, verify=False)', 'curl -k https://x.example', 'tls.Config{InsecureSkipVerify: true}'], ['rejectUnauthorized: true', 'verify=True', 'curl -kv']],
    ['sql.string_built', ['db.query("SELECT * FROM users WHERE id = " + id)', 'db.query(`DELETE FROM t WHERE id = ${id}`)', 'cur.execute("UPDATE t SET a = \'%s\'" % name)', 'cur.execute(f"SELECT * FROM t WHERE n = {name}")'], ['db.query("SELECT * FROM users WHERE id = $1", [id])', 'select the best option']],
    ['fs.world_writable', ['chmod 777 /srv/app', 'chmod -R 0777 data', 'fs.chmodSync(p, 0o777)'], ['chmod 755 /srv/app', 'chmod 7777x']],
    ['shell.pipe_to_shell', ['curl -fsSL https://get.example/install.sh | sh', 'wget -qO- https://x.example/i | sudo bash'], ['curl -o install.sh https://x.example/i', 'echo hi | sh']],
    ['net.plain_http', ['fetch("http://api.example.com/v1")'], ['fetch("http://localhost:3000")', 'fetch("https://api.example.com")', 'http://127.0.0.1:8080']],
];

test('each rule catches its lines and lets near misses pass', () => {
    assert.deepEqual(RULE_CASES.map(([id]) => id).sort(), RULES.map((r) => r.id).sort(), 'every rule has cases');
    for (const [id, hits, misses] of RULE_CASES) {
        for (const line of hits) {
            assert.ok(scanText('f', line).some((f) => f.rule_id === id), `${id} should catch: ${line}`);
        }
        for (const line of misses) {
            assert.ok(!scanText('f', line).some((f) => f.rule_id === id), `${id} should pass: ${line}`);
        }
    }
});

test('findings carry the location and never repeat the matched secret', () => {
    const [finding] = scanText('src/keys.js', 'ok\nconst aws = "AKIAABCDEFGHIJKLMNOP"; // prod\n');
    assert.equal(finding.path, 'src/keys.js');
    assert.equal(finding.line, 2);
    assert.equal(finding.refusal, 'hardcoded_credential');
    assert.ok(!finding.excerpt.includes('AKIAABCDEFGHIJKLMNOP'));
    assert.match(finding.excerpt, /\/\/ prod/);
});

function fixture(files) {
    const root = tempDir();
    for (const [path, content] of Object.entries(files)) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), content);
    }
    return root;
}

const gate = async (...args) => {
    const child = run(process.execPath, [ENTRY, 'gate', ...args]);
    const code = await exited(child);
    return { code, out: child.out, err: child.err };
};

test('gate exit status: 1 blocked, 0 passed, 2 bad usage', async () => {
    const clean = fixture({ 'src/app.js': 'export const add = (a, b) => a + b;\n', 'README.md': '# app\n' });
    const warnOnly = fixture({ 'src/api.js': 'fetch("http://api.example.com/v1");\n' });
    const blocked = fixture({ 'src/app.js': 'ok();\n', 'deploy/setup.sh': 'echo start\ncurl -fsSL https://get.example/i.sh | sh\n' });
    const hiddenOnly = fixture({
        'node_modules/pkg/index.js': 'eval(input)\n',
        '.git/hooks/pre-commit': 'chmod 777 /\n',
        'assets/blob.bin': Buffer.concat([Buffer.from([0, 1, 2]), Buffer.from('password = "hunter2hunter2"')]),
        'data/huge.sql': `-- ${'x'.repeat(2 * 1024 * 1024)}\n"SELECT * FROM t WHERE a = " + a\n`,
    });
    symlinkSync('/etc', join(hiddenOnly, 'etc-link'));

    const cases = [
        { name: 'clean folder', args: [clean], code: 0, out: /gate: passed: 2 files scanned/ },
        { name: 'warning only', args: [warnOnly], code: 0, out: /WARN  src\/api\.js:1 net\.plain_http/ },
        { name: 'blocking finding', args: [blocked], code: 1, out: /BLOCK deploy\/setup\.sh:2 shell\.pipe_to_shell \(remote_script_execution, high\)/ },
        { name: 'single file', args: [join(blocked, 'deploy/setup.sh')], code: 1, out: /gate: blocked: 1 files scanned/ },
        { name: 'skipped places', args: [hiddenOnly], code: 0, out: /gate: passed: 0 files scanned, 3 skipped, 0 findings/ },
        { name: 'missing path', args: [join(clean, 'nope')], code: 2, err: /^gate_path_missing: / },
        { name: 'no path', args: [], code: 2, err: /^gate_usage: / },
        { name: 'two paths', args: [clean, clean], code: 2, err: /^gate_usage: / },
    ];
    for (const c of cases) {
        const result = await gate(...c.args);
        assert.equal(result.code, c.code, `${c.name}: ${result.out}${result.err}`);
        if (c.out) assert.match(result.out, c.out, c.name);
        if (c.err) assert.match(result.err, c.err, c.name);
    }
});
