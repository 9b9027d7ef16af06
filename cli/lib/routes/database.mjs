// "/api/app/database/…": the user's database for the local checks. The connection string stays in
// the data home; answers carry it only without its password.
import { HttpRefusal, readJson, requireObject, sendJson } from '../http.mjs';
import { Refusal } from '../refusal.mjs';
import { readConnection } from '../store.mjs';
import { readCatalog } from '../database/catalog.mjs';
import { afterRun, changeLink, linkState } from '../database/link.mjs';
import { runChecks } from '../database/checks.mjs';
import { requireMapping, validateMapping } from '../database/mapping.mjs';
import { describeConnection, forgetConnections, parseConnectionString, withDatabase } from '../database/session.mjs';
import { readConnectionString, readSetup, saveConnectionString, saveSetup, tableKey } from '../database/store.mjs';

export const CHECKS_ROLE = 'corvantine_ro';
const NAME_LIMIT = 200;

function savedConnection(ctx) {
    const connectionString = readConnectionString(ctx.home);
    if (connectionString === null) throw new HttpRefusal(409, 'database_not_configured', 'connect a database first');
    return connectionString;
}

export async function getStatus(ctx, req, res) {
    const connectionString = readConnectionString(ctx.home);
    const { allowlist, link } = readSetup(ctx.home);
    const base = { ok: true, role: CHECKS_ROLE, allowlisted: allowlist.length, link: linkState({ link }), workspace: readConnection(ctx.home)?.host ?? null };
    if (connectionString === null) {
        return sendJson(res, 200, { ...base, configured: false, verified: null, connection: null, database: null, refusal: null });
    }
    let verified;
    let database = null;
    try {
        database = await withDatabase(connectionString, async (client, info) => info.database);
        verified = { ok: true, at: new Date().toISOString() };
    } catch (err) {
        if (!(err instanceof Refusal)) throw err;
        verified = { ok: false, at: new Date().toISOString(), refusal: err.code, detail: err.detail };
    }
    sendJson(res, 200, {
        ...base,
        configured: true,
        verified,
        connection: describeConnection(connectionString),
        database,
        refusal: verified.ok ? null : verified.refusal,
    });
}

// The role is checked before the string is kept: a string for a role that can write is never saved.
export async function putConnection(ctx, req, res) {
    const body = requireObject(await readJson(req));
    const connectionString = parseConnectionString(body.connection_string);
    const info = await withDatabase(connectionString, async (client, found) => found);
    saveConnectionString(ctx.home, connectionString);
    forgetConnections(connectionString);
    ctx.log(`database connected: ${describeConnection(connectionString)}`);
    sendJson(res, 200, { ok: true, configured: true, connection: describeConnection(connectionString), database: info.database, role: info.role });
}

export async function getTables(ctx, req, res) {
    const connectionString = savedConnection(ctx);
    const { allowlist } = readSetup(ctx.home);
    const allowed = new Set(allowlist.map(([s, n]) => tableKey(s, n)));
    const catalog = await withDatabase(connectionString, (client) => readCatalog(client, allowed));
    const tables = catalog.map((t) => {
        const allowlisted = !t.locked && allowed.has(tableKey(t.schema, t.name));
        return {
            schema: t.schema,
            name: t.name,
            kind: t.kind,
            row_estimate: t.row_estimate,
            allowlisted,
            locked: t.locked,
            select_granted: t.select_granted,
            // What the mapping form offers; only for tables the user chose to let the checks read.
            ...(allowlisted ? { columns: t.columns } : {}),
        };
    });
    sendJson(res, 200, { ok: true, tables });
}

const tableName = (v) => typeof v === 'string' && v !== '' && v.length <= NAME_LIMIT;

export async function putAllowlist(ctx, req, res) {
    const body = requireObject(await readJson(req));
    if (!tableName(body.schema) || !tableName(body.name) || typeof body.enabled !== 'boolean') {
        throw new HttpRefusal(400, 'allowlist_entry_invalid', 'schema and name are texts, enabled is true or false');
    }
    const connectionString = savedConnection(ctx);
    const setup = readSetup(ctx.home);
    const key = tableKey(body.schema, body.name);
    const rest = setup.allowlist.filter(([s, n]) => tableKey(s, n) !== key);
    if (body.enabled) {
        const catalog = await withDatabase(connectionString, (client) => readCatalog(client, new Set()));
        const table = catalog.find((t) => t.schema === body.schema && t.name === body.name);
        if (!table) throw new HttpRefusal(404, 'table_not_in_catalog', 'the database has no such table');
        if (table.locked) throw new HttpRefusal(409, 'table_locked', 'the name of the table or of a column says it holds credentials or identity data: it is never read');
        rest.push([body.schema, body.name]);
    }
    saveSetup(ctx.home, { ...setup, allowlist: rest });
    sendJson(res, 200, { ok: true, schema: body.schema, name: body.name, enabled: body.enabled, allowlisted: rest.length });
}

// What the page needs to write the role's script: the role, the database and the allowlist.
export async function getSetupSql(ctx, req, res) {
    const connectionString = readConnectionString(ctx.home);
    let database = null;
    if (connectionString !== null) {
        try {
            database = decodeURIComponent(new URL(connectionString).pathname.slice(1)) || null;
        } catch {
            database = null;
        }
    }
    const { allowlist } = readSetup(ctx.home);
    sendJson(res, 200, { ok: true, role: CHECKS_ROLE, database, tables: allowlist.map(([schema, name]) => ({ schema, name })) });
}

export function getChecks(ctx, req, res) {
    const { checks } = readSetup(ctx.home);
    sendJson(res, 200, { ok: true, mapping: null, valid: false, problems: [], saved_at: null, results: {}, ...(checks ?? {}) });
}

// Validates the mapping against the catalogue, keeps it whatever the outcome, and runs the
// checks that are mapped soundly.
export async function putChecks(ctx, req, res) {
    const mapping = requireMapping(requireObject(await readJson(req)));
    const connectionString = savedConnection(ctx);
    const setup = readSetup(ctx.home);
    const outcome = await withDatabase(connectionString, async (client) => {
        const catalog = await readCatalog(client, new Set(setup.allowlist.map(([s, n]) => tableKey(s, n))));
        const { problems, plans } = validateMapping(mapping, catalog, setup.allowlist);
        const run = await runChecks(client, plans);
        return { valid: problems.length === 0, problems: [...problems, ...run.problems], results: run.results };
    });
    const record = { mapping, ...outcome, saved_at: new Date().toISOString() };
    saveSetup(ctx.home, { ...setup, checks: record });
    const link = await afterRun(ctx.home, setup, record);
    // Read again: the mapping is kept even when the workspace is slow to answer.
    if (link) saveSetup(ctx.home, { ...readSetup(ctx.home), link });
    sendJson(res, 200, { ok: true, ...record, link: linkState({ link }) });
}

// Sends the figures to the linked workspace from now on (at once, then after every run), or stops.
export async function putLink(ctx, req, res) {
    const body = requireObject(await readJson(req));
    if (typeof body.enabled !== 'boolean') throw new HttpRefusal(400, 'database_link_invalid', 'enabled is true or false');
    const setup = readSetup(ctx.home);
    const { link, error } = await changeLink(ctx.home, setup, body.enabled);
    if (error) throw error;
    saveSetup(ctx.home, { ...readSetup(ctx.home), link });
    if (link?.enabled) ctx.log(`database checks linked to the workspace`);
    sendJson(res, 200, { ok: true, link: linkState({ link }) });
}

export const ROUTES = [
    { method: 'GET', pattern: '/api/app/database/status', handler: getStatus },
    { method: 'PUT', pattern: '/api/app/database/connection', handler: putConnection },
    { method: 'GET', pattern: '/api/app/database/tables', handler: getTables },
    { method: 'PUT', pattern: '/api/app/database/allowlist', handler: putAllowlist },
    { method: 'GET', pattern: '/api/app/database/setup-sql', handler: getSetupSql },
    { method: 'GET', pattern: '/api/app/database/checks', handler: getChecks },
    { method: 'PUT', pattern: '/api/app/database/checks', handler: putChecks },
    { method: 'PUT', pattern: '/api/app/database/link', handler: putLink },
];
