// The "gate" command and its rule pack.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { scanText } from '../lib/gate.mjs';
import { BUILT_IN_PACK_FILE, RULES } from '../lib/rules.mjs';
import { ENTRY, exited, run, tempDir } from './helpers.mjs';

// Lines each rule must catch, and near misses it must let pass, as any file ("f") holds them.
const RULE_CASES = [
    ['secret.private_key', ['-----BEGIN RSA PRIVATE KEY-----', '-----BEGIN OPENSSH PRIVATE KEY-----', '-----BEGIN PRIVATE KEY-----', '"private_key": "-----BEGIN PRIVATE KEY-----\\nMIIE"', '-----BEGIN PGP PRIVATE KEY BLOCK-----'], ['-----BEGIN PUBLIC KEY-----', '-----BEGIN CERTIFICATE-----']],
    ['secret.cloud_access_key', ['aws_id = "AKIAABCDEFGHIJKLMNOP"', 'ASIAQWERTYUIOPASDFGH'], ['AKIA_NOT_A_KEY', 'AKIAabcdefghijklmnop']],
    ['secret.forge_token', [`token: ghp_${'a'.repeat(36)}`], ['ghp_short', 'github_pat_', 'glpat-short']],
    ['secret.chat_token', ['SLACK=xoxb-123456789012-abcdefghij'], ['xoxb-', 'the xox- prefix']],
    ['secret.token_literal', ['OPENAI=sk-abcdefghijklmnopqrstuvwx'], ['task-list', 'sk-short', 'desk-abcdefghijklmnopqrstuvwx']],
    ['secret.assigned_password', ['password = "hunter2hunter2"', "const apiKey: 'abcdef123456'", '"api_key": "0123456789"'], ['password = os.environ["PW"]', 'password = ""', 'passwordHint = "x"']],
    ['code.eval_dynamic', ['eval(req.body.code)', 'result = eval( userInput )', 'const f = new Function(src)', 'return eval('], ['eval("1 + 1")', 'eval( "1 + 1")', 'regex.eval(x)', 'evaluate(x)', 'medieval(x)']],
    ['tls.verification_disabled', ['https.request({ rejectUnauthorized: false })', 'process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0"', 'requests.get(url, verify=False)', 'curl -k https://x.example', 'tls.Config{InsecureSkipVerify: true}'], ['rejectUnauthorized: true', 'verify=True', 'curl -kv']],
    ['sql.string_built', ['db.query("SELECT * FROM users WHERE id = " + id)', 'db.query(`DELETE FROM t WHERE id = ${id}`)', 'cur.execute("UPDATE t SET a = \'%s\'" % name)', 'cur.execute(f"SELECT * FROM t WHERE n = {name}")'], ['db.query("SELECT * FROM users WHERE id = $1", [id])', 'select the best option']],
    ['fs.world_writable', ['chmod 777 /srv/app', 'chmod -R 0777 data', 'fs.chmodSync(p, 0o777)'], ['chmod 755 /srv/app', 'chmod 7777x']],
    ['shell.pipe_to_shell', ['curl -fsSL https://get.example/install.sh | sh', 'wget -qO- https://x.example/i | sudo bash'], ['curl -o install.sh https://x.example/i', 'echo hi | sh']],
    ['net.plain_http', ['fetch("http://api.example.com/v1")', 'fetch("http://localhost.attacker.example/x")', 'http://127.0.0.1.nip.io/', 'a("http://localhost:1") b("http://api.example.com")'], ['fetch("http://localhost:3000")', 'fetch("https://api.example.com")', 'http://127.0.0.1:8080', 'http://app.localhost/', 'http://127.1.2.3:9/']],
];

// Credentials as they leak in practice: the file they are written in, the line, the rule that
// must hold it.
const SECRETS = [
    ['src/db.py', 'DB_PASSWORD = "s3cr3t-Pa55"', 'secret.assigned_password'],
    ['settings.py', "SECRET_KEY = 'django-insecure-8f3k2m9x'", 'secret.assigned_password'],
    ['main.go', 'apiKey := "a8f5f167f44f4964"', 'secret.assigned_password'],
    ['config.php', "'db_password' => 'Tr0ub4dor&3'", 'secret.assigned_password'],
    ['client.ts', 'const clientSecret = `kX9#mP2$vL5q`', 'secret.assigned_password'],
    ['client.json', '"x-api-key": "7d9f2c1e8b4a"', 'secret.assigned_password'],
    ['app.js', 'const DB_PASS\u00a0=\u00a0"hunter2hunter2"', 'secret.assigned_password'],
    ['.env', 'DB_PASSWORD=hunter2x', 'secret.config_value'],
    ['.env.production', 'export JWT_SECRET=9f8e7d6c5b4a3f2e', 'secret.config_value'],
    ['deploy/prod.env', 'API_KEY=ab12cd34ef56', 'secret.config_value'],
    ['.env', '# DB_PASSWORD=old-but-real-9f8e', 'secret.config_value'],
    ['config/app.yml', '  password: hunter2x', 'secret.config_value'],
    ['docker-compose.yaml', '      - POSTGRES_PASSWORD=s3cr3tPw', 'secret.config_value'],
    ['helm/values.yaml', 'API_KEY: abc123def', 'secret.config_value'],
    ['k8s/db-secret.yml', '  password: cGFzc3dvcmQxMjM=', 'secret.config_value'],
    ['src/main/resources/application.properties', 'spring.datasource.password=Tr0ub4dor', 'secret.config_value'],
    ['Dockerfile', 'ENV API_TOKEN=7d9f2c1e8b4a', 'secret.config_value'],
    ['.aws/credentials', 'aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYzK8mPq2vLx', 'secret.cloud_secret_key'],
    ['deploy.sh', 'export AWS_SECRET_ACCESS_KEY="wJalrXUtnFEMI/K7MDENG/bPxRfiCYzK8mPq2vLx"', 'secret.cloud_secret_key'],
    ['appsettings.json', `"Storage": "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=${'aB3+'.repeat(22)}==;EndpointSuffix=core.windows.net"`, 'secret.cloud_secret_key'],
    ['Bus.cs', `var c = "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=${'x9Y+'.repeat(11)}=";`, 'secret.cloud_secret_key'],
    ['src/maps.js', 'const key = "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q";', 'secret.cloud_api_key'],
    ['ci.js', `const t = "gho_${'A1b2'.repeat(9)}";`, 'secret.forge_token'],
    ['ci.js', `ghu_${'A1b2'.repeat(9)}`, 'secret.forge_token'],
    ['ci.js', `ghs_${'A1b2'.repeat(9)}`, 'secret.forge_token'],
    ['ci.js', `ghr_${'A1b2'.repeat(9)}`, 'secret.forge_token'],
    ['ci.js', `GITHUB_TOKEN=github_pat_11ABCDEFG0_${'aB3'.repeat(20)}`, 'secret.forge_token'],
    ['.gitlab-ci.yml', '    - git clone https://oauth2:glpat-Ab3dEf6hIj9kLm2nOp5q@gitlab.com/g/p.git', 'secret.forge_token'],
    ['billing.rb', 'Stripe.api_key = "sk_live_51H8xYzAbCdEfGhIjKlMnOpQr"', 'secret.payment_key'],
    ['billing.py', 'key = "rk_live_51H8xYzAbCdEfGhIjKlMnOpQr"', 'secret.payment_key'],
    ['hooks.js', 'const s = "whsec_AbCdEfGhIjKlMnOpQrStUvWxYz012345"', 'secret.payment_key'],
    ['notify.py', 'requests.post("https://hooks.slack.com/services/T0123ABCD/B0123ABCD/AbCdEfGhIjKlMnOpQrStUvWx")', 'secret.chat_token'],
    ['bot.js', 'token: "xoxp-1234567890-1234567890-abcdefABCDEF"', 'secret.chat_token'],
    ['.npmrc', `//registry.npmjs.org/:_authToken=npm_${'A1b2'.repeat(9)}`, 'secret.registry_token'],
    ['.npmrc', '//npm.example.com/:_authToken=0a1b2c3d-4e5f-6789-abcd-ef0123456789', 'secret.registry_token'],
    ['.pypirc', `password = pypi-AgEIcHlwaS5vcmc${'Ab3_'.repeat(16)}`, 'secret.registry_token'],
    ['ml.py', `login("hf_${'AbCd'.repeat(8)}Ab")`, 'secret.token_literal'],
    ['src/db.py', 'DATABASE_URL = "postgres://app:Tr0ub4dor@db.internal:5432/app"', 'secret.database_url'],
    ['src/db.js', 'connect("mongodb+srv://svc:p4ssW0rd-9@cluster0.x.mongodb.net/db")', 'secret.database_url'],
    ['cache.js', 'new Redis("redis://:s3cret-redis@cache:6379")', 'secret.database_url'],
    ['README.md', 'clone with https://alice:Zr8!qv@git.example.com/repo.git', 'secret.database_url'],
    ['keys/id_ed25519', '-----BEGIN OPENSSH PRIVATE KEY-----', 'secret.private_key'],
];

// What only looks like a credential: empty values, references to one kept elsewhere,
// placeholders, types and reads. None may be held by a secret rule.
const LOOK_ALIKES = [
    ['src/db.py', 'DB_PASSWORD = ""'],
    ['.env', 'DB_PASSWORD='],
    ['config.yml', 'password:'],
    ['.env', 'DB_PASSWORD=${DB_PASSWORD}'],
    ['.env', 'API_KEY=$API_KEY'],
    ['.env', 'API_KEY="${API_KEY}"'],
    ['app.ini', 'password = %(db_password)s'],
    ['helm/values.yaml', 'password: "{{ .Values.dbPassword }}"'],
    ['helm/values.yaml', 'password: "{{.Values.dbPassword}}"'],
    ['ansible.yml', 'db_password: "{{ vault_db_password }}"'],
    ['app.js', 'const url = `postgres://app:${password}@db/app`;'],
    ['app.js', 'const JWT_SECRET = process.env.JWT_SECRET;'],
    ['.env', 'JWT_SECRET=process.env.JWT_SECRET'],
    ['app.py', 'password = os.environ["PW"]'],
    ['.npmrc', '//registry.npmjs.org/:_authToken=${NPM_TOKEN}'],
    ['.env', 'API_KEY=changeme'],
    ['.env', 'API_KEY=xxx'],
    ['.env', 'API_KEY=<your-key>'],
    ['.env.example', 'SLACK_TOKEN=xoxb-your-token-here'],
    ['app.js', 'apiKey: "example-key-123"'],
    ['app.js', 'password = "dummy-password"'],
    ['app.js', 'password = "********"'],
    ['app.js', "password = 'your_password_here'"],
    ['README.md', 'export STRIPE_KEY=sk_live_xxxxxxxxxxxxxxxxxxxxxxxx'],
    ['docs.md', `token: ghp_${'x'.repeat(36)}`],
    ['aws.js', 'aws = "AKIAIOSFODNN7EXAMPLE"'],
    ['.aws/credentials', 'aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'],
    ['login.ts', 'password: string;'],
    ['login.ts', 'interface Login { password: string; apiKey?: string }'],
    ['login.py', 'password = input()'],
    ['login.py', 'password = getpass.getpass("Password: ")'],
    ['login.js', 'const { password } = req.body;'],
    ['db.go', 'password := os.Getenv("DB_PASSWORD")'],
    ['locales/de.json', '"password": "Passwort"'],
    ['form.html', '<input type="password" name="password">'],
    ['rules.js', 'const PASSWORD_MIN_LENGTH = 12;'],
    ['.env', 'SECRET_ROTATION_DAYS=30'],
    ['helm/values.yaml', 'existingSecret: my-release-db'],
    ['group_vars/all.yml', 'password: !vault |'],
    ['config.yml', 'password: null'],
    ['login.sh', 'read -s PASSWORD'],
    ['api.js', 'nextPageToken = "CAUQAA"'],
    ['db.js', 'const u = "postgres://postgres:postgres@localhost/db";'],
    ['db.js', 'const u = "postgres://user:password@localhost/db";'],
    ['README.md', 'mysql://<user>:<password>@host/db'],
    ['nav.js', 'const compass = "northwest";'],
];

const secretFindings = (path, line) => scanText(path, line).filter((f) => f.rule_id.startsWith('secret.'));

test('each rule catches its lines and lets near misses pass', () => {
    const covered = new Set([...RULE_CASES.map(([id]) => id), ...SECRETS.map(([, , id]) => id)]);
    assert.deepEqual([...covered].sort(), RULES.map((r) => r.id).sort(), 'every rule has cases');
    for (const [id, hits, misses] of RULE_CASES) {
        for (const line of hits) {
            assert.ok(scanText('f', line).some((f) => f.rule_id === id), `${id} should catch: ${line}`);
        }
        for (const line of misses) {
            assert.ok(!scanText('f', line).some((f) => f.rule_id === id), `${id} should pass: ${line}`);
        }
    }
});

test('credentials in the forms that leak are held, and look-alikes are not', () => {
    for (const [path, line, id] of SECRETS) {
        const found = secretFindings(path, line);
        assert.ok(found.some((f) => f.rule_id === id), `${id} should hold ${path}: ${line} (got ${found.map((f) => f.rule_id)})`);
        assert.ok(found.every((f) => f.severity === 'critical' || f.severity === 'high'), `${path}: ${line} blocks`);
    }
    for (const [path, line] of LOOK_ALIKES) {
        assert.deepEqual(secretFindings(path, line).map((f) => f.rule_id), [], `${path}: ${line} is a look-alike`);
    }
});

test('placeholders beside a credential on one line hide nothing', () => {
    const real = 'sk_live_51H8xYzAbCdEfGhIjKlMnOpQr';
    const placeholders = (n) => 'api_key = "sk_live_xxxxxxxxxxxxxxxxxxxx"; '.repeat(n);
    const both = ['secret.assigned_password', 'secret.payment_key'];
    assert.deepEqual(secretFindings('a.js', `${placeholders(10)}api_key = "${real}"`).map((f) => f.rule_id), both);
    assert.deepEqual(secretFindings('a.js', `x = "\${A}"; api_key = "${real}"`).map((f) => f.rule_id), both);
    // More look-alikes on one line than are searched through is itself held.
    assert.deepEqual(secretFindings('a.js', placeholders(80)).map((f) => f.rule_id), both);
    assert.deepEqual(secretFindings('a.js', placeholders(60)).map((f) => f.rule_id), []);
});

// Every pattern of the pack, run by the linear engine, means what JavaScript's engine makes
// of it, on every line of the tables above.
test('the linear engine agrees with JavaScript on every rule and every line of the tables', () => {
    const pack = JSON.parse(readFileSync(BUILT_IN_PACK_FILE, 'utf8'));
    const lines = [...RULE_CASES.flatMap(([, hits, misses]) => [...hits, ...misses]), ...SECRETS.map(([, line]) => line), ...LOOK_ALIKES.map(([, line]) => line)];
    for (const [index, rule] of RULES.entries()) {
        const native = new RegExp(pack.rules[index].pattern, pack.rules[index].flags);
        for (const line of lines) assert.equal(rule.pattern.test(line), native.test(line), `${rule.id} on ${line}`);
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
