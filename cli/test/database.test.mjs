// "/api/app/database/…" against a real PostgreSQL cluster of the test's own.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { roleGrantLines, roleScript } from '../../web/desktop/database/role-script.js';
import { startRemoteService } from '../../tests/fakes/remote/server.mjs';
import { DATABASE, FIXTURE_SQL, HOSTILE, ODD_SCHEMA } from './database-fixture.mjs';
import { linkConsole, request, startConsole, withSecret } from './helpers.mjs';
import { havePostgres, startCluster } from './pg-cluster.mjs';

const PASSWORD = 'pw-Xq7;"secret';

const call = (port, method, path, body) =>
    request(port, {
        method,
        path: `/api/app/database/${path}`,
        headers: withSecret(body === undefined ? {} : { 'content-type': 'application/json' }),
        body,
    });

describe('database checks', { skip: !havePostgres() && 'PostgreSQL is not installed' }, () => {
    let cluster;
    let roUrl;
    before(async () => {
        cluster = await startCluster();
        await cluster.admin(`CREATE DATABASE ${DATABASE}`);
        await cluster.admin(FIXTURE_SQL, DATABASE);
        // The role exactly as the page's script makes it, with the password its comment asks for.
        await cluster.admin(roleScript({ database: DATABASE }), DATABASE);
        await cluster.admin(`ALTER ROLE corvantine_ro WITH PASSWORD '${PASSWORD.replaceAll("'", "''")}'`);
        roUrl = cluster.url('corvantine_ro', PASSWORD, DATABASE);
        await cluster.admin(`
            ALTER ROLE postgres WITH PASSWORD 'su';
            CREATE ROLE writer LOGIN PASSWORD 'w';
            ALTER ROLE writer SET default_transaction_read_only = on;
            CREATE ROLE loose LOGIN PASSWORD 'l';
            CREATE ROLE column_writer LOGIN PASSWORD 'c';
            ALTER ROLE column_writer SET default_transaction_read_only = on;`);
        await cluster.admin(`
            GRANT SELECT, DELETE ON transactions TO writer;
            GRANT SELECT ON entries TO loose;
            GRANT UPDATE (state) ON transactions TO column_writer;`, DATABASE);
    });
    after(() => cluster?.stop());

    test('a role that could change data is refused before anything else runs, and nothing is kept', async (t) => {
        const { port, home } = await startConsole(t);
        const cases = [
            { user: 'postgres', password: 'su', detail: /superuser/ },
            { user: 'writer', password: 'w', detail: /^writer holds DELETE on table public\.transactions;/ },
            { user: 'column_writer', password: 'c', detail: /^column_writer holds UPDATE \(state\) on table public\.transactions;/ },
            { user: 'loose', password: 'l', detail: /not read-only by default/ },
        ];
        for (const c of cases) {
            const mark = cluster.logMark();
            const answer = await call(port, 'PUT', 'connection', { connection_string: cluster.url(c.user, c.password, DATABASE) });
            assert.equal(answer.status, 403, c.user);
            assert.equal(answer.json.ok, false);
            assert.equal(answer.json.refusal, 'database_role_can_write', c.user);
            assert.match(answer.json.detail, c.detail, c.user);
            const ran = cluster.statementsOf(c.user, mark);
            assert.equal(ran.length, 1, `${c.user} ran only the role check: ${ran}`);
            assert.match(ran[0].trim(), /^WITH RECURSIVE reach/);
        }
        const status = await call(port, 'GET', 'status');
        assert.equal(status.json.configured, false);
        assert.throws(() => statSync(join(home, 'database-connection.json')), { code: 'ENOENT' });
    });

    test('bad connection strings are refused with their codes', async (t) => {
        const { port } = await startConsole(t);
        const cases = [
            { body: {}, refusal: 'database_connection_missing', status: 400 },
            { body: { connection_string: 'host=localhost user=x' }, refusal: 'database_connection_malformed', status: 400 },
            { body: { connection_string: 'mysql://u@localhost/db' }, refusal: 'database_connection_malformed', status: 400 },
            { body: { connection_string: cluster.url('corvantine_ro', 'wrong', DATABASE) }, refusal: 'database_unreachable', status: 502 },
        ];
        for (const c of cases) {
            const answer = await call(port, 'PUT', 'connection', c.body);
            assert.equal(answer.status, c.status, c.refusal);
            assert.equal(answer.json.refusal, c.refusal);
            assert.ok(!answer.text.includes('wrong'), 'the password is not echoed');
        }
    });

    test('setup, allowlist, mapping and the three checks', async (t) => {
        const { port, home } = await startConsole(t);
        const connected = await call(port, 'PUT', 'connection', { connection_string: roUrl });
        assert.equal(connected.status, 200, connected.text);
        assert.equal(connected.json.connection, `postgresql://corvantine_ro@127.0.0.1:${cluster.port}/${DATABASE}`);
        assert.equal(statSync(join(home, 'database-connection.json')).mode & 0o777, 0o600);

        const status = await call(port, 'GET', 'status');
        assert.equal(status.json.configured, true);
        assert.equal(status.json.verified.ok, true);
        assert.equal(status.json.database, DATABASE);
        for (const text of [connected.text, status.text, readFileSync(join(home, 'console.log'), 'utf8')]) {
            assert.ok(!text.includes(PASSWORD) && !text.includes(encodeURIComponent(PASSWORD)), 'the password never leaves the data home');
        }

        // The catalogue: row estimates, tables locked by a column or by their name, no columns
        // before allowlisting.
        let tables = (await call(port, 'GET', 'tables')).json.tables;
        const find = (schema, name) => tables.find((x) => x.schema === schema && x.name === name);
        assert.equal(find('public', 'entries').row_estimate, 9);
        assert.equal(find('public', 'entries').locked, false);
        assert.equal(find('public', 'entries').columns, undefined);
        assert.equal(find('public', 'entries').select_granted, false);
        for (const name of ['users', 'api_keys']) {
            assert.equal(find('public', name).locked, true, name);
            const locked = await call(port, 'PUT', 'allowlist', { schema: 'public', name, enabled: true });
            assert.deepEqual([locked.status, locked.json.refusal], [409, 'table_locked'], name);
        }
        const missing = await call(port, 'PUT', 'allowlist', { schema: 'public', name: 'nope', enabled: true });
        assert.equal(missing.json.refusal, 'table_not_in_catalog');

        const chosen = [
            ['public', 'entries'], ['public', 'paid_entries'], ['public', 'free_entries'], ['public', 'transactions'],
            ['public', 'oracle_prices'], ['public', 'book_prices'], ['public', 'events_noindex'], [ODD_SCHEMA, 'prices'],
            [HOSTILE.schema, HOSTILE.table],
        ];
        for (const [schema, name] of chosen) {
            const answer = await call(port, 'PUT', 'allowlist', { schema, name, enabled: true });
            assert.equal(answer.status, 200, answer.text);
        }
        const setup = (await call(port, 'GET', 'setup-sql')).json;
        assert.equal(setup.database, DATABASE);
        assert.equal(setup.tables.length, chosen.length);
        // The role exists already: this time only the grant lines of the script run.
        const grants = roleGrantLines(setup).join('\n');
        assert.ok(grants.includes('GRANT USAGE ON SCHEMA "odd""schema" TO corvantine_ro;'));
        assert.ok(grants.includes('GRANT SELECT ON "odd""schema"."prices" TO corvantine_ro;'));
        await cluster.admin(grants, DATABASE);

        tables = (await call(port, 'GET', 'tables')).json.tables;
        assert.equal(find('public', 'entries').select_granted, true);
        assert.deepEqual(find('public', 'entries').columns.find((c) => c.name === 'created_at'), {
            name: 'created_at', type: 'timestamptz', kind: 'time', index_leads: true,
        });

        // Faulty mappings: each problem named where it lies.
        const ref = (table, extra = {}) => ({ table, timestamp: 'created_at', ...extra });
        const faults = [
            { mapping: { geofence: { allowed_states: ['CA'], sources: [ref('users', { state_column: 'email' })] } }, problems: ['geofence (public.users): table_locked'] },
            { mapping: { geofence: { allowed_states: ['CA'], sources: [ref('transactions', { state_column: 'state_code' })] } }, problems: ['geofence (public.transactions, state_code): column_not_textual'] },
            { mapping: { geofence: { allowed_states: ['CA'], sources: [ref('transactions', { state_column: 'region' })] } }, problems: ['geofence (public.transactions, region): column_not_in_catalog'] },
            { mapping: { geofence: { allowed_states: ['CA'], sources: [ref('gone', { state_column: 's' })] } }, problems: ['geofence (public.gone): table_not_in_catalog'] },
            { mapping: { geofence: { allowed_states: ['CA'], sources: [{ table: 'events_noindex', timestamp: 'happened_at', state_column: 'kind' }] } }, problems: ['geofence (public.events_noindex, happened_at): timestamp_not_indexed'] },
            { mapping: { geofence: { allowed_states: ['CA'], sources: [{ table: 'events_noindex', timestamp: 'kind', state_column: 'kind' }] } }, problems: ['geofence (public.events_noindex, kind): column_not_timestamp'] },
            { mapping: { amoe_ratio: { entries: ref('entries', { entry_type_column: 'entry_type', paid_values: [], free_values: ['amoe'] }) } }, problems: ['amoe_ratio: values_invalid'] },
            { mapping: { price_divergence: { a: ref('oracle_prices'), b: ref('book_prices'), tolerance_bps: 100 } }, problems: [
                'price_divergence (public.oracle_prices, created_at): column_not_in_catalog',
                'price_divergence (public.oracle_prices, key_column): column_not_in_catalog',
                'price_divergence (public.oracle_prices, price_column): column_not_in_catalog',
                'price_divergence (public.book_prices, created_at): column_not_in_catalog',
                'price_divergence (public.book_prices, key_column): column_not_in_catalog',
                'price_divergence (public.book_prices, price_column): column_not_in_catalog',
            ] },
            { mapping: { price_divergence: { a: { table: 'oracle_prices', timestamp: 'observed_at', key_column: 'symbol', price_column: 'symbol' }, b: { table: 'book_prices', timestamp: 'observed_at', key_column: 'symbol', price_column: 'price' }, tolerance_bps: -1 } }, problems: [
                'price_divergence: tolerance_invalid', 'price_divergence (public.oracle_prices, symbol): column_not_numeric',
            ] },
            { mapping: {}, problems: ['mapping: no_check_mapped'] },
        ];
        for (const f of faults) {
            const answer = await call(port, 'PUT', 'checks', { mapping: { version: 1, ...f.mapping } });
            assert.equal(answer.status, 200, answer.text);
            assert.equal(answer.json.valid, false, JSON.stringify(f.mapping));
            assert.deepEqual(answer.json.problems, f.problems);
            assert.deepEqual(answer.json.results, {});
        }
        const shape = await call(port, 'PUT', 'checks', { mapping: { version: 2 } });
        assert.equal(shape.json.refusal, 'database_mapping_invalid');

        // A sound mapping: the checks run and their figures are kept with it.
        const prices = (table) => ({ table, timestamp: 'observed_at', key_column: 'symbol', price_column: 'price' });
        const mapping = {
            version: 1,
            amoe_ratio: {
                entries: ref('entries', { entry_type_column: 'entry_type', paid_values: ['paid', 'purchase'], free_values: ['amoe', 'mail_in'] }),
                thresholds: { min_free_share: 0.3, max_free_share: 0.6 },
                note: 'kept',
            },
            geofence: { allowed_states: ['CA', 'NY'], sources: [ref('entries', { state_column: 'state' })] },
            price_divergence: { a: prices('oracle_prices'), b: prices('book_prices'), tolerance_bps: 100 },
        };
        const saved = await call(port, 'PUT', 'checks', { mapping });
        assert.equal(saved.json.valid, true, saved.text);
        assert.deepEqual(saved.json.problems, []);
        const { amoe_ratio: amoe, geofence, price_divergence: divergence } = saved.json.results;
        assert.deepEqual([amoe.paid, amoe.free, amoe.free_share, amoe.within_band], [6, 2, 0.25, false]);
        assert.deepEqual([geofence.total, geofence.outside, geofence.missing_state], [8, 1, 1]);
        assert.deepEqual([divergence.compared, divergence.diverged, divergence.max_bps], [3, 1, 3333.33]);

        const record = (await call(port, 'GET', 'checks')).json;
        assert.deepEqual(record.mapping, mapping);
        assert.equal(record.valid, true);
        assert.equal(record.results.amoe_ratio.paid, 6);

        // Separate paid and free tables.
        const separate = await call(port, 'PUT', 'checks', {
            mapping: { version: 1, amoe_ratio: { paid: { table: 'paid_entries', timestamp: 'entered_at' }, free: { table: 'free_entries', timestamp: 'entered_at' }, thresholds: {} } },
        });
        assert.deepEqual([separate.json.results.amoe_ratio.paid, separate.json.results.amoe_ratio.free, separate.json.results.amoe_ratio.within_band], [30, 10, true]);

        // A table allowlisted after the grants ran has no SELECT yet.
        await cluster.admin('CREATE TABLE late (at timestamptz, s text); CREATE INDEX ON late (at)', DATABASE);
        await call(port, 'PUT', 'allowlist', { schema: 'public', name: 'late', enabled: true });
        const ungranted = await call(port, 'PUT', 'checks', { mapping: { version: 1, geofence: { allowed_states: ['CA'], sources: [{ table: 'late', timestamp: 'at', state_column: 's' }] } } });
        assert.deepEqual(ungranted.json.problems, ['geofence (public.late): select_not_granted']);

        // Unticking a table takes it out of the allowlist, and a mapping on it is refused.
        const off = await call(port, 'PUT', 'allowlist', { schema: 'public', name: 'transactions', enabled: false });
        assert.equal(off.json.enabled, false);
        const after = await call(port, 'PUT', 'checks', { mapping: { version: 1, geofence: { allowed_states: ['CA'], sources: [ref('transactions', { state_column: 'state' })] } } });
        assert.deepEqual(after.json.problems, ['geofence (public.transactions): table_not_allowlisted']);
    });

    test('linking sends only the figures to the workspace, at once and after every run, until it is turned off', async (t) => {
        const remote = await startRemoteService();
        t.after(() => remote.close());
        const owner = remote.addUser({ email: 'owner@corvantine.test', password: 'pw' });
        const writeKey = remote.directory.mintKey(owner.id, 'desk', ['read', 'write'], Date.now());
        const readKey = remote.directory.mintKey(owner.id, 'desk-ro', ['read'], Date.now());
        const { port } = await startConsole(t);
        const link = (enabled) => call(port, 'PUT', 'link', { enabled });
        const sent = () => remote.requests.filter((r) => r.url === '/api/v1/desktop/database-checks');

        await call(port, 'PUT', 'connection', { connection_string: roUrl });
        await call(port, 'PUT', 'allowlist', { schema: 'public', name: 'entries', enabled: true });
        await cluster.admin('GRANT SELECT ON entries TO corvantine_ro', DATABASE);
        const mapping = {
            version: 1,
            geofence: { allowed_states: ['CA', 'NY'], sources: [{ table: 'entries', timestamp: 'created_at', state_column: 'state' }] },
            not_applicable: { amoe_ratio: 'We run no sweepstakes.' },
        };

        // Refused without figures, without a linked workspace, and with a key that may not write;
        // none of these keeps a link.
        const refusals = [
            { before: null, status: 409, refusal: 'database_link_nothing_to_send' },
            { before: 'run', status: 409, refusal: 'not_connected' },
            { before: readKey, status: 502, refusal: 'database_link_refused', detail: /403 \(scope_missing\)/ },
        ];
        for (const r of refusals) {
            if (r.before === 'run') assert.equal((await call(port, 'PUT', 'checks', { mapping })).json.valid, true);
            else if (r.before) await linkConsole(port, remote.origin, r.before);
            const answer = await link(true);
            assert.deepEqual([answer.status, answer.json.refusal], [r.status, r.refusal], answer.text);
            if (r.detail) assert.match(answer.json.detail, r.detail);
            assert.equal((await call(port, 'GET', 'status')).json.link.enabled, false, r.refusal);
        }
        assert.equal(sent().length, 1, 'only the key that may not write reached the workspace');

        await linkConsole(port, remote.origin, writeKey);
        const linked = await link(true);
        assert.equal(linked.status, 200, linked.text);
        assert.equal(linked.json.link.enabled, true);
        assert.ok(linked.json.link.sent_at);
        const status = (await call(port, 'GET', 'status')).json;
        assert.deepEqual([status.link.enabled, status.link.sent_at, status.workspace], [true, linked.json.link.sent_at, remote.origin]);
        const first = JSON.parse(sent().at(-1).body);
        assert.equal(sent().at(-1).headers.authorization, `Bearer ${writeKey}`);
        assert.deepEqual(first.checks.geofence, { ...first.checks.geofence, ok: true, total: 8, outside: 1, missing_state: 1, sources: 1 });
        assert.deepEqual(first.not_applicable, { amoe_ratio: 'We run no sweepstakes.' });
        // Names and the connection stay on this computer.
        for (const word of ['entries', 'created_at', '"state"', 'corvantine_ro', PASSWORD, `"${DATABASE}"`]) {
            assert.ok(!sent().at(-1).body.includes(word), `${word} left the computer`);
        }

        // A run sends its figures; a workspace that is gone leaves the run saved and the reason noted.
        const rerun = await call(port, 'PUT', 'checks', { mapping: { ...mapping, geofence: { ...mapping.geofence, allowed_states: ['CA'] } } });
        assert.deepEqual([rerun.json.valid, rerun.json.link.refusal], [true, null]);
        assert.equal(JSON.parse(sent().at(-1).body).checks.geofence.outside, 3);
        assert.equal(JSON.parse(sent().at(-1).body).database_id, first.database_id);
        await remote.close();
        const offline = await call(port, 'PUT', 'checks', { mapping });
        assert.deepEqual([offline.status, offline.json.valid, offline.json.link.enabled, offline.json.link.refusal], [200, true, true, 'remote_unreachable']);
        assert.equal((await call(port, 'GET', 'checks')).json.results.geofence.outside, 1);

        // Turned off: no more sending.
        const count = sent().length;
        const off = await link(false);
        assert.deepEqual([off.status, off.json.link.enabled], [200, false]);
        await call(port, 'PUT', 'checks', { mapping });
        assert.equal(sent().length, count);
        assert.equal((await link('yes')).json.refusal, 'database_link_invalid');
    });

    test('hostile names reach the server only as quoted identifiers: nothing but the intended statements runs', async (t) => {
        const { port } = await startConsole(t);
        await call(port, 'PUT', 'connection', { connection_string: roUrl });
        await call(port, 'PUT', 'allowlist', { schema: HOSTILE.schema, name: HOSTILE.table, enabled: true });
        await cluster.admin(roleGrantLines({ tables: [{ schema: HOSTILE.schema, name: HOSTILE.table }], database: DATABASE }).join('\n'), DATABASE);
        const mapping = {
            version: 1,
            geofence: {
                allowed_states: ['CA'],
                sources: [{ schema: HOSTILE.schema, table: HOSTILE.table, timestamp: HOSTILE.time, state_column: HOSTILE.state }],
            },
        };
        const mark = cluster.logMark();
        const started = Date.now();
        const answer = await call(port, 'PUT', 'checks', { mapping });
        assert.ok(Date.now() - started < 8000, 'no pg_sleep ran');
        assert.equal(answer.json.valid, true, answer.text);
        assert.deepEqual([answer.json.results.geofence.total, answer.json.results.geofence.outside], [2, 1]);

        const ran = cluster.statementsOf('corvantine_ro', mark).map((s) => s.trim());
        const intended = [/^WITH RECURSIVE reach/, /^SELECT n\.nspname AS schema/, /^SELECT a\.attrelid/, /^SELECT i\.indrelid/,
            /^BEGIN TRANSACTION READ ONLY$/, /^SET LOCAL statement_timeout = \d+$/, /^SELECT count\(\*\) AS total/, /^COMMIT$/];
        assert.ok(ran.length >= 8);
        for (const statement of ran) {
            assert.ok(intended.some((re) => re.test(statement)), `unexpected statement: ${statement}`);
        }
        const checkSql = ran.find((s) => s.startsWith('SELECT count(*) AS total'));
        assert.ok(checkSql.includes('FROM "x""; DROP TABLE public.users; --"."t\'; SELECT pg_sleep(10); --"'), checkSql);
        const users = await cluster.admin('SELECT count(*)::int AS n FROM users', DATABASE);
        const entries = await cluster.admin('SELECT count(*)::int AS n FROM entries', DATABASE);
        assert.deepEqual([users.rows[0].n, entries.rows[0].n], [1, 9]);
    });
});
