// The SQL the user runs on their own database to make the read-only checks role and grant it
// the allowlisted tables. Plain module: the console's tests run the very script shown here.

export const CHECKS_ROLE = 'corvantine_ro';

// An identifier in double quotes, each double quote inside doubled.
export const quoteIdent = (name) => `"${String(name).replaceAll('"', '""')}"`;

export function roleSetupStatement(role = CHECKS_ROLE) {
  return `CREATE ROLE ${role} WITH LOGIN;\n-- grants are added per table from the allowlist below`;
}

// `tables`: the allowlisted { schema, name } pairs; `database`: its name when known.
export function roleGrantLines({ tables = [], database = null, role = CHECKS_ROLE } = {}) {
  const schemas = [...new Set(tables.map((t) => t.schema))];
  return [
    `-- 1. Give the role a password of your choosing: ALTER ROLE ${role} WITH PASSWORD '<choose a password>';`,
    '--    and use that password in the connection string below.',
    '-- 2. Keep it read-only at the role level too, and let it connect:',
    `ALTER ROLE ${role} SET default_transaction_read_only = on;`,
    `GRANT CONNECT ON DATABASE ${quoteIdent(database || 'your_database')} TO ${role};`,
    ...(schemas.length ? schemas : ['public']).map((s) => `GRANT USAGE ON SCHEMA ${quoteIdent(s)} TO ${role};`),
    '-- 3. SELECT on each table you have allowlisted, and nothing else:',
    ...(tables.length
      ? tables.map((t) => `GRANT SELECT ON ${quoteIdent(t.schema)}.${quoteIdent(t.name)} TO ${role};`)
      : ['-- (no tables allowlisted yet — toggle some, then run this again)']),
  ];
}

export function roleScript(options = {}) {
  return `${roleSetupStatement(options.role)}\n${roleGrantLines(options).join('\n')}\n`;
}
