// Whether the connected role is read-only: it is only when no road leads from it to a write.
// The walk starts at the session's own role (a connection string may set `role`, which SET ROLE
// NONE undoes) and follows every membership, inherited or not, since a member can always SET
// ROLE. Each road found is one row: what it is, which role of the walk has it, and the object it
// goes through.
//
// Left open on purpose: TEMP on the database (temporary objects live and die with the session
// that made them and touch nobody's data; every name the console sends is qualified, so none can
// shadow it), creating large objects (PostgreSQL lets every role; the console never does),
// REFERENCES (a key needs a table to hold it, which needs CREATE or ownership, and a temporary
// table may not reference a lasting one), BYPASSRLS, pg_read_all_data and the other reading and
// monitoring roles (they widen what the role may read; the console reads only allowlisted
// tables), pg_checkpoint (a checkpoint writes what the server would write anyway).

// Predefined roles that reach past the catalogue's privileges: writing every table, the server's
// programs and files, other sessions (ending one rolls its writes back), subscriptions that
// write what another server sends, and maintenance that rewrites or locks tables.
const POWER_ROLES = [
    'pg_write_all_data',
    'pg_execute_server_program',
    'pg_write_server_files',
    'pg_read_server_files',
    'pg_signal_backend',
    'pg_create_subscription',
    'pg_maintain',
];

// Roads ranked by how much they give away, so the worst is named first. Ownership of anything
// in the database is a road: an owner may alter or drop what it owns. So every owner can write,
// and every SECURITY DEFINER function the role may run is a road, whoever owns it (the PUBLIC
// default EXECUTE included); the refusal names the owner.
const ROADS_QUERY = `
WITH RECURSIVE reach(oid) AS (
        SELECT oid FROM pg_catalog.pg_roles WHERE rolname = session_user
    UNION
        SELECT m.roleid FROM pg_catalog.pg_auth_members m JOIN reach ON m.member = reach.oid
),
roles AS (SELECT r.* FROM pg_catalog.pg_roles r JOIN reach USING (oid)),
db AS (SELECT oid FROM pg_catalog.pg_database WHERE datname = current_database()),
-- What writes a table; MAINTAIN (from PostgreSQL 17) refreshes, rewrites and locks it.
privileges(mode) AS (
    SELECT unnest(ARRAY['INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'TRIGGER']
                  || CASE WHEN current_setting('server_version_num')::int >= 170000 THEN ARRAY['MAINTAIN'] ELSE '{}' END)
),
-- Apart, since has_sequence_privilege fails on anything else.
sequences AS MATERIALIZED (SELECT oid FROM pg_catalog.pg_class WHERE relkind = 'S'),
roads(rank, road, via, classid, objid, extra) AS (
              SELECT 1, 'superuser', rolname, NULL::oid, NULL::oid, NULL::text FROM roles WHERE rolsuper
    UNION ALL SELECT 2, 'createrole', rolname, NULL, NULL, NULL FROM roles WHERE rolcreaterole
    UNION ALL SELECT 3, 'createdb', rolname, NULL, NULL, NULL FROM roles WHERE rolcreatedb
    -- A replication connection streams every table, locked ones too; a slot holds the server's WAL.
    UNION ALL SELECT 4, 'replication', rolname, NULL, NULL, NULL FROM roles WHERE rolreplication
    UNION ALL SELECT 5, 'power', rolname, NULL, NULL, NULL FROM roles WHERE rolname = ANY($1::text[])
    UNION ALL SELECT 6, 'owner', r.rolname, d.classid, d.objid, NULL
                FROM pg_catalog.pg_shdepend d JOIN roles r ON r.oid = d.refobjid, db
               WHERE d.deptype = 'o' AND d.refclassid = 'pg_catalog.pg_authid'::regclass
                 AND d.classid <> 'pg_catalog.pg_default_acl'::regclass
                 AND (d.dbid = db.oid OR (d.classid = 'pg_catalog.pg_database'::regclass AND d.objid = db.oid))
    UNION ALL SELECT 7, 'create', r.rolname, 'pg_catalog.pg_database'::regclass, db.oid, NULL
                FROM roles r, db WHERE has_database_privilege(r.oid, db.oid, 'CREATE')
    UNION ALL SELECT 7, 'create', r.rolname, 'pg_catalog.pg_namespace'::regclass, n.oid, NULL
                FROM roles r, pg_catalog.pg_namespace n WHERE has_schema_privilege(r.oid, n.oid, 'CREATE')
    -- Every role may UPDATE pg_settings: that is SET, for its own session.
    UNION ALL SELECT 8, 'write', r.rolname, 'pg_catalog.pg_class'::regclass, c.oid,
                     (SELECT string_agg(mode, ', ') FROM privileges WHERE has_table_privilege(r.oid, c.oid, mode))
                FROM roles r, pg_catalog.pg_class c
               WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND c.oid <> 'pg_catalog.pg_settings'::regclass
                 AND has_table_privilege(r.oid, c.oid, (SELECT string_agg(mode, ', ') FROM privileges))
    UNION ALL SELECT 8, 'write', r.rolname, 'pg_catalog.pg_class'::regclass, a.attrelid, string_agg(p.mode || ' (' || quote_ident(a.attname) || ')', ', ')
                FROM roles r, pg_catalog.pg_attribute a, unnest(ARRAY['INSERT', 'UPDATE']) p(mode)
               WHERE a.attacl IS NOT NULL AND has_column_privilege(r.oid, a.attrelid, a.attnum, p.mode)
               GROUP BY r.rolname, a.attrelid
    -- nextval (USAGE) and setval (UPDATE) change a sequence; SELECT only reads it.
    UNION ALL SELECT 8, 'sequence', r.rolname, 'pg_catalog.pg_class'::regclass, s.oid, NULL
                FROM roles r, sequences s WHERE has_sequence_privilege(r.oid, s.oid, 'USAGE, UPDATE')
    UNION ALL SELECT 9, 'definer', r.rolname, 'pg_catalog.pg_proc'::regclass, p.oid, pg_get_userbyid(p.proowner)::text
                FROM roles r, pg_catalog.pg_proc p WHERE p.prosecdef AND has_function_privilege(r.oid, p.oid, 'EXECUTE')
    UNION ALL SELECT 10, 'large object', r.rolname, 'pg_catalog.pg_largeobject'::regclass, l.oid, NULL
                FROM roles r, pg_catalog.pg_largeobject_metadata l
               WHERE EXISTS (SELECT 1 FROM aclexplode(l.lomacl) a WHERE a.privilege_type = 'UPDATE' AND a.grantee IN (r.oid, 0))
    UNION ALL SELECT 10, 'large objects', session_user, NULL, NULL, NULL WHERE current_setting('lo_compat_privileges')::bool
    -- A server's user mapping lets the role connect as someone else (dblink, postgres_fdw).
    UNION ALL SELECT 11, 'server', r.rolname, 'pg_catalog.pg_foreign_server'::regclass, s.oid, NULL
                FROM roles r, pg_catalog.pg_foreign_server s WHERE has_server_privilege(r.oid, s.oid, 'USAGE')
    UNION ALL SELECT 12, 'read-write default', session_user, NULL, NULL, NULL
               WHERE current_setting('default_transaction_read_only') <> 'on'
),
found AS (
    SELECT DISTINCT ON (road, classid, objid) * FROM roads ORDER BY road, classid, objid, via <> session_user, via, extra
)
SELECT session_user AS role, current_database() AS database, count(found.road) OVER () AS total,
       found.road, found.via, found.extra, o.type || ' ' || o.identity AS object
  FROM (SELECT 1) one
  LEFT JOIN found ON true
  LEFT JOIN LATERAL pg_catalog.pg_identify_object(found.classid, found.objid, 0) o ON found.classid IS NOT NULL
 ORDER BY found.rank, object
 LIMIT $2`;

// How many roads a refusal names; the rest are counted.
const NAMED = 3;

// Each road as a clause: `who` is the role, or `ro can act as writer, which` for a road that
// another role of the walk has.
const CLAUSES = {
    superuser: (who) => `${who} is a superuser`,
    createrole: (who) => `${who} has CREATEROLE`,
    createdb: (who) => `${who} has CREATEDB`,
    replication: (who) => `${who} has REPLICATION`,
    power: (who, road, role) => `${role} can act as ${road.via}`,
    owner: (who, road) => `${who} owns ${road.object}`,
    create: (who, road) => `${who} may create objects in ${road.object}`,
    write: (who, road) => `${who} holds ${road.extra} on ${road.object}`,
    sequence: (who, road) => `${who} may advance or set ${road.object}`,
    definer: (who, road) => `${who} can run the SECURITY DEFINER ${road.object} owned by ${road.extra}`,
    'large object': (who, road) => `${who} may write ${road.object}`,
    'large objects': () => 'lo_compat_privileges is on, so every role may write every large object',
    server: (who, road) => `${who} may use ${road.object} and its user mappings`,
    'read-write default': (who, road, role) => `${role} is not read-only by default (ALTER ROLE … SET default_transaction_read_only = on)`,
};

function clause(road, role) {
    const who = road.via === role ? role : `${role} can act as ${road.via}, which`;
    return CLAUSES[road.road](who, road, role);
}

// Reads the roads of the connected role: `{role, database, problem}`, the problem null when none.
export async function readRole(client) {
    const { rows } = await client.query(ROADS_QUERY, [POWER_ROLES, NAMED]);
    const { role, database, total } = rows[0];
    const named = rows.filter((r) => r.road !== null).map((r) => clause(r, role));
    const more = Number(total) - named.length;
    const problem = named.length === 0 ? null : [...named, ...(more > 0 ? [`and ${more} more`] : [])].join('; ');
    return { role, database, problem };
}
