// The catalogue of the user's database: tables, their row estimates, columns and the columns
// that lead an index. Only the system catalogue is read here, never a table's rows.

const TABLES_QUERY = `
SELECT n.nspname AS schema, c.relname AS name, c.oid::int8 AS oid, c.relkind AS kind,
       CASE WHEN c.relkind IN ('r', 'p', 'm') AND c.reltuples >= 0 THEN c.reltuples::int8 END AS row_estimate,
       has_table_privilege(c.oid, 'SELECT') AS select_granted
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
 WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')
   AND n.nspname NOT IN ('pg_catalog', 'information_schema')
   AND n.nspname NOT LIKE 'pg\\_toast%'
   AND n.nspname NOT LIKE 'pg\\_temp%'
 ORDER BY n.nspname, c.relname`;

const COLUMNS_QUERY = `
SELECT a.attrelid::int8 AS oid, a.attname AS name, t.typname AS type, t.typcategory AS category
  FROM pg_catalog.pg_attribute a
  JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
 WHERE a.attnum > 0 AND NOT a.attisdropped
   AND c.relkind IN ('r', 'p', 'v', 'm', 'f')
   AND n.nspname NOT IN ('pg_catalog', 'information_schema')
   AND n.nspname NOT LIKE 'pg\\_toast%'
   AND n.nspname NOT LIKE 'pg\\_temp%'
 ORDER BY a.attrelid, a.attnum`;

// Columns by which an index of the table is ordered first.
const INDEX_LEADS_QUERY = `
SELECT i.indrelid::int8 AS oid, a.attname AS name
  FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]
 WHERE i.indkey[0] <> 0`;

// A column whose name says it holds a credential or who a person is. A table with one is
// locked: it may be listed, never allowlisted, mapped or read.
const SENSITIVE = [
    'password', 'passwd', 'passhash', 'pwhash', 'pwd', 'secret', 'token', 'apikey', 'accesskey', 'privatekey',
    'credential', 'otpseed', 'totp', 'mfa', 'ssn', 'socialsecurity', 'taxid', 'nationalid', 'passport',
    'driverslicen', 'dateofbirth', 'birthdate', 'cardnumber', 'creditcard', 'cvv', 'iban',
];
const SENSITIVE_EXACT = new Set(['dob', 'pin', 'salt']);

export function sensitiveColumn(name) {
    const plain = name.toLowerCase().replace(/[^a-z0-9]/g, '');
    return SENSITIVE_EXACT.has(plain) || SENSITIVE.some((word) => plain.includes(word));
}

const TIME_TYPES = new Set(['timestamp', 'timestamptz', 'date']);

// How a check may use a column: a time, a text to match, a number, or none of these.
function columnKind(type, category) {
    if (TIME_TYPES.has(type)) return 'time';
    if (category === 'S' || category === 'E') return 'text';
    if (category === 'N') return 'number';
    return 'other';
}

export async function readCatalog(client) {
    const [tables, columns, leads] = await Promise.all([
        client.query(TABLES_QUERY),
        client.query(COLUMNS_QUERY),
        client.query(INDEX_LEADS_QUERY),
    ]);
    const leading = new Set(leads.rows.map((r) => `${r.oid}/${r.name}`));
    const byOid = new Map();
    for (const row of tables.rows) {
        byOid.set(row.oid, {
            schema: row.schema,
            name: row.name,
            kind: row.kind === 'v' ? 'view' : 'table',
            row_estimate: row.row_estimate === null ? null : Number(row.row_estimate),
            select_granted: row.select_granted,
            locked: false,
            columns: [],
        });
    }
    for (const row of columns.rows) {
        const table = byOid.get(row.oid);
        if (!table) continue;
        if (sensitiveColumn(row.name)) table.locked = true;
        table.columns.push({
            name: row.name,
            type: row.type,
            kind: columnKind(row.type, row.category),
            index_leads: leading.has(`${row.oid}/${row.name}`),
        });
    }
    return [...byOid.values()];
}

export function findTable(catalog, schema, name) {
    return catalog.find((t) => t.schema === schema && t.name === name) ?? null;
}
