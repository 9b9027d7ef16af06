// The catalogue of the user's database: tables, their row estimates, columns and the columns
// that lead an index. Only the system catalogue is read here, never a table's rows.
import { sensitiveColumn, sensitiveTable } from './sensitive.mjs';
import { tableKey } from './store.mjs';

// With each table the names of its columns: a table is locked by its own name or a column's.
const TABLES_QUERY = `
SELECT n.nspname AS schema, c.relname AS name, c.oid::int8 AS oid, c.relkind AS kind,
       CASE WHEN c.relkind IN ('r', 'p', 'm') AND c.reltuples >= 0 THEN c.reltuples::int8 END AS row_estimate,
       has_table_privilege(c.oid, 'SELECT') AS select_granted,
       (SELECT array_agg(a.attname::text) FROM pg_catalog.pg_attribute a
         WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped) AS column_names
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
 WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')
   AND n.nspname NOT IN ('pg_catalog', 'information_schema')
   AND n.nspname NOT LIKE 'pg\\_toast%'
   AND n.nspname NOT LIKE 'pg\\_temp%'
 ORDER BY n.nspname, c.relname`;

// The columns of the tables in $1 only: a large catalogue is listed without reading them all.
const COLUMNS_QUERY = `
SELECT a.attrelid::int8 AS oid, a.attname AS name, t.typname AS type, t.typcategory AS category
  FROM pg_catalog.pg_attribute a
  JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
 WHERE a.attrelid = ANY($1::oid[]) AND a.attnum > 0 AND NOT a.attisdropped
 ORDER BY a.attrelid, a.attnum`;

// Columns by which an index of the table is ordered first.
const INDEX_LEADS_QUERY = `
SELECT i.indrelid::int8 AS oid, a.attname AS name
  FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]
 WHERE i.indkey[0] <> 0 AND i.indrelid = ANY($1::oid[])`;

const TIME_TYPES = new Set(['timestamp', 'timestamptz', 'date']);

// How a check may use a column: a time, a text to match, a number, or none of these.
function columnKind(type, category) {
    if (TIME_TYPES.has(type)) return 'time';
    if (category === 'S' || category === 'E') return 'text';
    if (category === 'N') return 'number';
    return 'other';
}

// Every table with its row estimate and lock; columns only for the tables `withColumns` names
// (a set of table keys), or for all of them when it is null.
export async function readCatalog(client, withColumns = null) {
    const tables = await client.query(TABLES_QUERY);
    const byOid = new Map();
    for (const row of tables.rows) {
        byOid.set(row.oid, {
            schema: row.schema,
            name: row.name,
            kind: row.kind === 'v' ? 'view' : 'table',
            row_estimate: row.row_estimate === null ? null : Number(row.row_estimate),
            select_granted: row.select_granted,
            locked: sensitiveTable(row.name) || (row.column_names ?? []).some(sensitiveColumn),
            columns: [],
        });
    }
    const wanted = [...byOid].filter(([, t]) => !t.locked && (withColumns === null || withColumns.has(tableKey(t.schema, t.name)))).map(([oid]) => oid);
    if (wanted.length === 0) return [...byOid.values()];
    const [columns, leads] = await Promise.all([client.query(COLUMNS_QUERY, [wanted]), client.query(INDEX_LEADS_QUERY, [wanted])]);
    const leading = new Set(leads.rows.map((r) => `${r.oid}/${r.name}`));
    for (const row of columns.rows) {
        byOid.get(row.oid).columns.push({
            name: row.name,
            type: row.type,
            kind: columnKind(row.type, row.category),
            index_leads: leading.has(`${row.oid}/${row.name}`),
        });
    }
    return [...byOid.values()];
}
