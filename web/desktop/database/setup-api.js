// The console calls of the database checks setup, and where the setup stands after them.
import { CHECK_IDS, STEPS } from './setup-texts.js';
import { tableLabel } from './tables.js';

const BASE = '/api/app/database';

export function errorOf(err) {
  const data = err?.data;
  const refusal =
    (typeof data?.refusal === 'string' && data.refusal) ||
    (typeof data?.statusMessage === 'string' && data.statusMessage) ||
    (typeof err?.message === 'string' && err.message) ||
    'request_failed';
  const detail = typeof data?.detail === 'string' ? data.detail : '';
  const problems = Array.isArray(data?.problems) ? data.problems.filter((p) => typeof p === 'string') : [];
  return { refusal, detail, problems };
}

const tablesErrorText = (e) => (e.detail ? `${e.refusal}: ${e.detail}` : e.refusal);

export async function loadTablesAndScript(request) {
  const [tables, setupSql] = await Promise.allSettled([
    request(`${BASE}/tables`),
    request(`${BASE}/setup-sql`),
  ]);
  return {
    tables: tables.status === 'fulfilled' && Array.isArray(tables.value?.tables) ? tables.value.tables : [],
    tablesError: tables.status === 'rejected' ? tablesErrorText(errorOf(tables.reason)) : null,
    setupSql: setupSql.status === 'fulfilled' ? setupSql.value : null,
  };
}

export async function loadSetup(request) {
  const [status, setupSql] = await Promise.all([
    request(`${BASE}/status`),
    request(`${BASE}/setup-sql`).catch(() => null),
  ]);
  if (!status?.configured) {
    return { status, setupSql, configured: false, connection: null, refusal: status?.refusal ?? null, tables: [], tablesError: null, checks: null };
  }
  const [tables, checks] = await Promise.allSettled([request(`${BASE}/tables`), request(`${BASE}/checks`)]);
  return {
    status,
    setupSql,
    configured: true,
    connection: status.connection ?? null,
    refusal: status.refusal ?? null,
    tables: tables.status === 'fulfilled' && Array.isArray(tables.value?.tables) ? tables.value.tables : [],
    tablesError: tables.status === 'rejected' ? tablesErrorText(errorOf(tables.reason)) : null,
    checks: checks.status === 'fulfilled' ? checks.value : null,
  };
}

export async function connect(request, connectionString) {
  try {
    const answer = await request(`${BASE}/connection`, { method: 'PUT', body: { connection_string: connectionString } });
    if (answer?.ok === false) return { ok: false, error: errorOf({ data: answer }) };
    return { ok: true, answer };
  } catch (err) {
    return { ok: false, error: errorOf(err) };
  }
}

function mappedCount(mapping) {
  return mapping ? CHECK_IDS.filter((id) => mapping[id] && typeof mapping[id] === 'object').length : 0;
}

export function stepStates({ status, tables, checks }) {
  const configured = Boolean(status?.configured);
  const connected = configured && status?.verified?.ok !== false;
  const allowlisted = Array.isArray(tables) && tables.length > 0 ? tables.filter((t) => t.allowlisted).length : Number(status?.allowlisted ?? 0);
  const done = {
    role: configured,
    connect: connected,
    tables: connected && allowlisted > 0,
    map: connected && checks?.valid === true && mappedCount(checks?.mapping) > 0,
    // Linked while connected and the last figures were sent: the user finished the setup.
    link: connected && status?.link?.enabled === true && !status.link.refusal,
  };
  let currentGiven = false;
  return STEPS.map((step) => {
    if (done[step.id]) return { ...step, state: 'done' };
    const state = currentGiven ? 'waiting' : 'current';
    currentGiven = true;
    return { ...step, state };
  });
}

export async function applyAllowlist(request, changes) {
  const failed = [];
  let saved = 0;
  for (const change of changes) {
    try {
      await request(`${BASE}/allowlist`, { method: 'PUT', body: change });
      saved++;
    } catch (err) {
      const e = errorOf(err);
      failed.push({ table: tableLabel(change.schema, change.name), reason: e.detail || e.refusal.replaceAll('_', ' ') });
    }
  }
  return { saved, failed, ...(await loadTablesAndScript(request)) };
}

// `link`: where the link stands after the run (a linked database sends its new figures).
// `checks` is null when the mapping was saved but the checks' results could not be read back.
export async function saveMapping(request, mapping) {
  let saved;
  try {
    saved = await request(`${BASE}/checks`, { method: 'PUT', body: { mapping } });
  } catch (err) {
    return { ok: false, error: errorOf(err) };
  }
  let checks;
  try {
    checks = await request(`${BASE}/checks`);
  } catch {
    return { ok: true, checks: null, link: saved?.link ?? null };
  }
  return {
    ok: true,
    checks: { ...checks, valid: checks?.valid ?? true, problems: Array.isArray(checks?.problems) ? checks.problems : [] },
    link: saved?.link ?? null,
  };
}
