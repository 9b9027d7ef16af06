// Every road from a database role to a write, each on a role made that way in a real PostgreSQL
// cluster: the console refuses the role and names the road, and the role is then shown to write
// through it. A role with no road is accepted, and shown to write nothing.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import pg from 'pg';
import { request, startConsole, withSecret } from './helpers.mjs';
import { havePostgres, startCluster } from './pg-cluster.mjs';

const DATABASE = 'roads';
const PASSWORD = 'pw';

// What the roles write into or through, made by the superuser. add_note runs as writer, who may
// insert into canary; nobody else may run it until a case grants it.
const FIXTURE = `
CREATE ROLE writer NOLOGIN;
CREATE TABLE canary (note text);
GRANT INSERT ON canary TO writer;
CREATE TABLE scratch (note text);
CREATE TABLE owned_table (note text);
CREATE TABLE keyed (id int PRIMARY KEY);
CREATE VIEW canary_view AS SELECT note FROM canary;
CREATE SEQUENCE counter;
CREATE SCHEMA open_schema;
CREATE TYPE mood AS ENUM ('calm');
CREATE FUNCTION plain() RETURNS int LANGUAGE sql AS 'SELECT 1';
CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END';
CREATE FUNCTION add_note(note text) RETURNS void LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog
    AS 'INSERT INTO public.canary VALUES (note)';
ALTER FUNCTION add_note(text) OWNER TO writer;
REVOKE EXECUTE ON FUNCTION add_note(text) FROM PUBLIC;
CREATE FOREIGN DATA WRAPPER nowhere;
CREATE SERVER elsewhere FOREIGN DATA WRAPPER nowhere;
SELECT lo_create(4242), lo_create(4343);`;

// The role with no road: SELECT, REFERENCES, the PUBLIC defaults (TEMP, EXECUTE on plain
// functions) and the roles and attributes that only widen what it may read.
const READER = `
CREATE ROLE reader LOGIN PASSWORD '${PASSWORD}' BYPASSRLS;
ALTER ROLE reader SET default_transaction_read_only = on;
GRANT SELECT ON canary, scratch, counter, canary_view TO reader;
GRANT REFERENCES ON keyed TO reader;
GRANT pg_read_all_data, pg_monitor, pg_checkpoint TO reader;`;

// `make` gives the role its road; `road` is what the refusal must say; `prove` writes through it
// in a read-write session of the role (null where the road is a missing lock, not a way in).
function roads(cluster) {
    return [
        { role: 'su', make: 'ALTER ROLE su SUPERUSER', road: /^su is a superuser;.* and \d+ more;/, prove: "INSERT INTO canary VALUES ('su')" },
        { role: 'role_maker', make: 'ALTER ROLE role_maker CREATEROLE', road: /^role_maker has CREATEROLE;/, prove: 'CREATE ROLE made_by_role_maker' },
        { role: 'db_maker', make: 'ALTER ROLE db_maker CREATEDB', road: /^db_maker has CREATEDB;/, prove: 'CREATE DATABASE made_by_db_maker' },
        {
            role: 'replicator', make: 'ALTER ROLE replicator REPLICATION', road: /^replicator has REPLICATION;/,
            prove: "SELECT pg_drop_replication_slot(slot_name) FROM pg_create_physical_replication_slot('held_wal')",
        },
        // Two NOINHERIT steps from writer: has_table_privilege sees none of writer's rights.
        {
            role: 'chain', make: 'CREATE ROLE middle NOINHERIT; GRANT writer TO middle; GRANT middle TO chain; ALTER ROLE chain NOINHERIT',
            road: /^chain can act as writer, which owns function public\.add_note\(pg_catalog\.text\);.*chain can act as writer, which holds INSERT on table public\.canary;/,
            prove: "SET ROLE writer; INSERT INTO canary VALUES ('chain')",
        },
        { role: 'table_owner', make: 'ALTER TABLE owned_table OWNER TO table_owner', road: /^table_owner owns table public\.owned_table;/, prove: "INSERT INTO owned_table VALUES ('owner')" },
        { role: 'schema_owner', make: 'CREATE SCHEMA owned_schema AUTHORIZATION schema_owner', road: /^schema_owner owns schema owned_schema;/, prove: 'CREATE TABLE owned_schema.planted (x int)' },
        { role: 'function_owner', make: 'ALTER FUNCTION plain() OWNER TO function_owner', road: /^function_owner owns function public\.plain\(\);/, prove: 'DROP FUNCTION plain()' },
        { role: 'type_owner', make: 'ALTER TYPE mood OWNER TO type_owner', road: /^type_owner owns type public\.mood;/, prove: "ALTER TYPE mood ADD VALUE 'angry'" },
        { role: 'db_owner', make: `ALTER DATABASE ${DATABASE} OWNER TO db_owner`, road: /^db_owner owns database roads;/, prove: 'CREATE TABLE public.planted_by_owner (x int)' },
        { role: 'lo_owner', make: 'ALTER LARGE OBJECT 4343 OWNER TO lo_owner', road: /^lo_owner owns large object 4343;/, prove: "SELECT lo_put(4343, 0, 'owner')" },
        { role: 'schema_creator', make: 'GRANT USAGE, CREATE ON SCHEMA open_schema TO schema_creator', road: /^schema_creator may create objects in schema open_schema;/, prove: 'CREATE TABLE open_schema.planted (x int)' },
        { role: 'db_creator', make: `GRANT CREATE ON DATABASE ${DATABASE} TO db_creator`, road: /^db_creator may create objects in database roads;/, prove: 'CREATE SCHEMA planted_schema' },
        { role: 'inserter', make: 'GRANT INSERT ON canary TO inserter', road: /^inserter holds INSERT on table public\.canary;/, prove: "INSERT INTO canary VALUES ('inserter')" },
        { role: 'column_updater', make: 'GRANT SELECT, UPDATE (note) ON canary TO column_updater', road: /^column_updater holds UPDATE \(note\) on table public\.canary;/, prove: "UPDATE canary SET note = 'su, updated' WHERE note = 'su'" },
        { role: 'deleter', make: 'GRANT SELECT, DELETE ON scratch TO deleter', road: /^deleter holds DELETE on table public\.scratch;/, prove: 'DELETE FROM scratch' },
        { role: 'truncater', make: 'GRANT TRUNCATE ON scratch TO truncater', road: /^truncater holds TRUNCATE on table public\.scratch;/, prove: 'TRUNCATE scratch' },
        // A trigger runs as whoever writes the table, so it acts with the writer's rights.
        {
            role: 'trigger_maker', make: 'GRANT TRIGGER ON scratch TO trigger_maker', road: /^trigger_maker holds TRIGGER on table public\.scratch;/,
            prove: 'CREATE TRIGGER planted BEFORE INSERT ON scratch FOR EACH ROW EXECUTE FUNCTION stamp()',
        },
        { role: 'view_writer', make: 'GRANT INSERT ON canary_view TO view_writer', road: /^view_writer holds INSERT on view public\.canary_view;/, prove: "INSERT INTO canary_view VALUES ('view')" },
        { role: 'seq_user', make: 'GRANT USAGE ON SEQUENCE counter TO seq_user', road: /^seq_user may advance or set sequence public\.counter;/, prove: "SELECT nextval('counter')" },
        { role: 'seq_setter', make: 'GRANT UPDATE ON SEQUENCE counter TO seq_setter', road: /^seq_setter may advance or set sequence public\.counter;/, prove: "SELECT setval('counter', 100)" },
        {
            role: 'definer_caller', make: 'GRANT EXECUTE ON FUNCTION add_note(text) TO definer_caller',
            road: /^definer_caller can run the SECURITY DEFINER function public\.add_note\(pg_catalog\.text\) owned by writer;/, prove: "SELECT add_note('definer')",
        },
        { role: 'all_writer', make: 'GRANT pg_write_all_data TO all_writer', road: /^all_writer can act as pg_write_all_data;/, prove: "INSERT INTO canary VALUES ('all')" },
        {
            role: 'program_runner', make: 'GRANT pg_execute_server_program TO program_runner', road: /^program_runner can act as pg_execute_server_program;/,
            prove: `COPY (SELECT 'ran') TO PROGRAM 'cat > ${join(cluster.socketDir, 'ran.txt')}'`,
        },
        {
            role: 'file_writer', make: 'GRANT pg_write_server_files TO file_writer', road: /^file_writer can act as pg_write_server_files;/,
            prove: `COPY (SELECT 'written') TO '${join(cluster.socketDir, 'written.txt')}'`,
        },
        {
            role: 'file_reader', make: 'GRANT pg_read_server_files TO file_reader', road: /^file_reader can act as pg_read_server_files;/,
            prove: `CREATE TEMP TABLE lines (line text); COPY lines FROM '${join(cluster.socketDir, 'data', 'PG_VERSION')}'`,
        },
        // Ends the reader's session opened as `victim`, rolling back whatever it was writing.
        {
            role: 'signaller', make: 'GRANT pg_signal_backend TO signaller', road: /^signaller can act as pg_signal_backend;/,
            prove: "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'victim'",
        },
        { role: 'lo_writer', make: 'GRANT SELECT, UPDATE ON LARGE OBJECT 4242 TO lo_writer', road: /^lo_writer may write large object 4242;/, prove: "SELECT lo_put(4242, 0, 'granted')" },
        {
            role: 'lo_compat', make: 'ALTER ROLE lo_compat SET lo_compat_privileges = on',
            road: /^lo_compat_privileges is on, so every role may write every large object;/, prove: "SELECT lo_put(4242, 0, 'compat')",
        },
        {
            role: 'server_user', make: 'GRANT USAGE ON FOREIGN SERVER elsewhere TO server_user', road: /^server_user may use server elsewhere and its user mappings;/,
            prove: 'CREATE USER MAPPING FOR CURRENT_USER SERVER elsewhere',
        },
        { role: 'rw_default', readWrite: true, make: null, road: /^rw_default is not read-only by default \(ALTER ROLE … SET default_transaction_read_only = on\);/, prove: null },
        // The connection string sets the role to reader; SET ROLE NONE gives the superuser back.
        {
            role: 'postgres', url: `${cluster.url('postgres', 'su', DATABASE)}?options=${encodeURIComponent('-c role=reader')}`,
            road: /^postgres is a superuser;/, prove: "SET ROLE NONE; INSERT INTO canary VALUES ('role none')",
        },
    ];
}

const call = (port, method, path, body) =>
    request(port, {
        method,
        path: `/api/app/database/${path}`,
        headers: withSecret(body === undefined ? {} : { 'content-type': 'application/json' }),
        body,
    });

async function connectAs(connectionString, work) {
    const client = new pg.Client({ connectionString });
    await client.connect();
    try {
        return await work(client);
    } finally {
        await client.end();
    }
}

// A read-write session of the role, as anyone holding it may open.
const writeAs = (connectionString, sql) =>
    connectAs(connectionString, async (client) => {
        await client.query('SET default_transaction_read_only = off');
        return client.query(sql);
    });

describe('database roles', { skip: !havePostgres() && 'PostgreSQL is not installed' }, () => {
    let cluster;
    let cases;
    const urlOf = (c) => c.url ?? cluster.url(c.role, PASSWORD, DATABASE);
    before(async () => {
        cluster = await startCluster();
        cases = roads(cluster);
        await cluster.admin(`CREATE DATABASE ${DATABASE}`);
        await cluster.admin("ALTER ROLE postgres WITH PASSWORD 'su'");
        await cluster.admin(FIXTURE + READER, DATABASE);
        for (const c of cases.filter((x) => x.role !== 'postgres')) {
            const readOnly = c.readWrite ? '' : `ALTER ROLE ${c.role} SET default_transaction_read_only = on;`;
            await cluster.admin(`CREATE ROLE ${c.role} LOGIN PASSWORD '${PASSWORD}'; ${readOnly} ${c.make ?? ''}`, DATABASE);
        }
    });
    after(() => cluster?.stop());

    test('each road to a write refuses the role and is named; the role then writes through it', async (t) => {
        const { port } = await startConsole(t);
        for (const c of cases) {
            const answer = await call(port, 'PUT', 'connection', { connection_string: urlOf(c) });
            assert.equal(answer.status, 403, `${c.role}: ${answer.text}`);
            assert.equal(answer.json.refusal, 'database_role_can_write', c.role);
            assert.match(answer.json.detail, c.road, c.role);
            assert.match(answer.json.detail, /; use a read-only role such as corvantine_ro$/);
        }
        assert.equal((await call(port, 'GET', 'status')).json.configured, false);

        // The refusals were not idle worries: each role changes something through its road.
        const behind = cases.find((c) => c.role === 'postgres');
        const who = await connectAs(urlOf(behind), (client) => client.query('SELECT current_user AS current, session_user AS session'));
        assert.deepEqual(who.rows[0], { current: 'reader', session: 'postgres' });
        const victim = new pg.Client({ connectionString: cluster.url('reader', PASSWORD, DATABASE), application_name: 'victim' });
        victim.on('error', () => {});
        await victim.connect();
        for (const c of cases.filter((x) => x.prove)) {
            await writeAs(urlOf(c), c.prove).catch((err) => assert.fail(`${c.role} could not write through its road: ${err.message}`));
        }
        await assert.rejects(victim.query('SELECT 1'), 'the signalled session ended');
        for (const file of ['ran.txt', 'written.txt']) assert.ok(existsSync(join(cluster.socketDir, file)), file);
        const notes = await cluster.admin('SELECT array_agg(note ORDER BY note) AS notes FROM canary', DATABASE);
        assert.deepEqual(notes.rows[0].notes, ['all', 'chain', 'definer', 'inserter', 'role none', 'su, updated', 'view']);
    });

    test('a role with no road is accepted, whatever it may read, and writes nothing', async (t) => {
        const { port } = await startConsole(t);
        const url = cluster.url('reader', PASSWORD, DATABASE);
        const answer = await call(port, 'PUT', 'connection', { connection_string: url });
        assert.equal(answer.status, 200, answer.text);
        assert.equal(answer.json.role, 'reader');

        const attempts = [
            ["INSERT INTO canary VALUES ('reader')", '42501'],
            ["INSERT INTO canary_view VALUES ('reader')", '42501'],
            ["SELECT nextval('counter')", '42501'],
            ["SELECT add_note('reader')", '42501'],
            ['CREATE TABLE public.planted_by_reader (x int)', '42501'],
            ['CREATE SCHEMA planted_by_reader', '42501'],
            ["SELECT lo_put(4242, 0, 'reader')", '42501'],
            ["COPY (SELECT 1) TO PROGRAM 'cat > /dev/null'", '42501'],
            // REFERENCES without a lasting table of its own: a temporary one may not hold the key.
            ['CREATE TEMP TABLE refs (id int REFERENCES keyed)', '42P16'],
        ];
        for (const [sql, code] of attempts) {
            await assert.rejects(writeAs(url, sql), (err) => err.code === code, sql);
        }
    });

    test('a SECURITY DEFINER function left to PUBLIC refuses every role, the reader too', async (t) => {
        const { port } = await startConsole(t);
        await cluster.admin('GRANT EXECUTE ON FUNCTION add_note(text) TO PUBLIC', DATABASE);
        t.after(() => cluster.admin('REVOKE EXECUTE ON FUNCTION add_note(text) FROM PUBLIC', DATABASE));
        const url = cluster.url('reader', PASSWORD, DATABASE);
        const answer = await call(port, 'PUT', 'connection', { connection_string: url });
        assert.equal(answer.status, 403, answer.text);
        assert.match(answer.json.detail, /^reader can run the SECURITY DEFINER function public\.add_note\(pg_catalog\.text\) owned by writer;/);
        await writeAs(url, "SELECT add_note('public')");
        assert.equal((await cluster.admin("SELECT count(*)::int AS n FROM canary WHERE note = 'public'", DATABASE)).rows[0].n, 1);
    });
});
