// The page's model of the local database checks: the console calls, the five steps, the
// allowlist changes, table search, the mapping form and its validation, and the console's problems.
import { CHECKS_ROLE } from '../database-role-script.js';

const BASE = '/api/app/database';

export const STEPS = [
  { id: 'role', label: 'Create the checks role' },
  { id: 'connect', label: 'Connect' },
  { id: 'tables', label: 'Choose tables' },
  { id: 'map', label: 'Map the checks' },
  { id: 'link', label: 'Link database' },
];

export const CHECKS = [
  {
    id: 'amoe_ratio',
    label: 'AMOE ratio',
    measures: 'Of the entries in a window, how many were free (AMOE) and how many were paid, judged against the free-share band you set.',
  },
  { id: 'geofence', label: 'Geofence', measures: 'How many entries or transactions in a window came from a state you do not allow.' },
  {
    id: 'price_divergence',
    label: 'Price divergence',
    measures: 'For each market or symbol, the latest price from two sources (an oracle and your book, say), and how many differ by more than a tolerance.',
  },
];
const CHECK_IDS = CHECKS.map((c) => c.id);

export const PROBLEM_TEXTS = {
  select_not_granted: 'the role has no SELECT on it yet; run the GRANT lines from step 1',
  timestamp_not_indexed: 'no index leads with the time column; add one, or allow a scan without it',
  column_not_in_catalog: 'that column is not in the table',
  column_not_timestamp: 'the time column is not a timestamp or date',
  column_not_textual: 'the column is not text, so its values cannot be matched',
  table_not_in_catalog: 'the table is no longer in the database',
  table_locked: 'the table holds credential or identity columns and is never read',
  values_invalid: 'the values are not valid',
  tolerance_invalid: 'the tolerance is not valid',
  allowed_states_unknown: 'no allowed states could be read',
  table_not_allowlisted: 'the table is not on the allowlist; tick it under Choose tables',
  column_not_numeric: 'the column is not a number, so prices cannot be compared',
};

export const TEXTS = {
  reasonNeeded: 'Say why this check does not apply to your product.',
  tableNeeded: 'Choose its table, or mark it not applicable and say why.',
  entriesTable: 'Choose the entries table.',
  entriesTime: "Choose the column that holds each entry's time.",
  entriesType: 'Choose the column that says paid or free.',
  paidValues: 'List the values that mean a paid entry.',
  freeValues: 'List the values that mean a free (AMOE) entry.',
  bothTables: 'Choose both the paid and the free entries tables.',
  bothTimes: 'Choose the time column in each table.',
  bound: 'A free-share bound is a percent from 0 to 100.',
  states: 'List the states you allow, as two-letter codes.',
  sourceTime: 'Choose the time column for each table.',
  sourceState: 'Choose the column that holds the state.',
  tolerance: 'Set the tolerance in basis points (0 to 100000).',
  atLeastOne: 'Map at least one check. A check that does not fit can be marked not applicable, but not all three.',
};

const REASON_LIMIT = 500;

// ---- keys, errors, loading ----

export const tableKey = (schema, name) => JSON.stringify([schema, name]);

export function parseTableKey(text) {
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) && value.length === 2 && value.every((p) => typeof p === 'string' && p !== '') ? value : null;
  } catch {
    return null;
  }
}

export const tableLabel = (schema, name) => (schema === 'public' ? name : `${schema}.${name}`);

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

// ---- steps ----

export function mappedCount(mapping) {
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

// ---- allowlist ----

// The tables whose wanted state (ticked and not locked) differs from what the console holds.
export function allowlistChanges(tables, ticked) {
  const changes = [];
  for (const t of tables) {
    const wanted = ticked.has(tableKey(t.schema, t.name)) && !t.locked;
    if (wanted !== Boolean(t.allowlisted)) changes.push({ schema: t.schema, name: t.name, enabled: wanted });
  }
  return changes;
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

// ---- search and row estimates ----

const searchText = (t) => `${t.schema}.${t.name}`.toLowerCase();

// Words of the query, each of which a table's "schema.name" must contain.
export function searchWords(query) {
  return String(query ?? '').toLowerCase().split(/\s+/).filter(Boolean);
}

export function tableMatches(table, words) {
  const text = searchText(table);
  return words.every((w) => text.includes(w));
}

// For long lists: the lower-cased texts are made once, then each keystroke only compares.
export function createTableIndex(tables) {
  const texts = tables.map(searchText);
  return (query) => {
    const words = searchWords(query);
    if (words.length === 0) return tables;
    const out = [];
    for (let i = 0; i < tables.length; i++) {
      const text = texts[i];
      if (words.every((w) => text.includes(w))) out.push(tables[i]);
    }
    return out;
  };
}

const compact = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });

export function rowEstimateText(estimate) {
  if (typeof estimate !== 'number' || !Number.isFinite(estimate) || estimate < 0) return '';
  return `~${compact.format(estimate)} rows`;
}

// ---- the mapping form ----

const emptySource = (extra = []) => Object.fromEntries([['table', ''], ['timestamp', ''], ['allowUnindexed', false], ...extra.map((m) => [m, ''])]);

function sourceFromRef(ref, extra = []) {
  if (!ref || typeof ref !== 'object') return emptySource(extra);
  const source = emptySource(extra);
  if (typeof ref.table === 'string' && ref.table !== '') source.table = tableKey(ref.schema || 'public', ref.table);
  if (typeof ref.timestamp === 'string') source.timestamp = ref.timestamp;
  source.allowUnindexed = ref.allow_unindexed === true;
  for (const m of extra) if (typeof ref[m] === 'string') source[m] = ref[m];
  return source;
}

const percentText = (fraction) => (typeof fraction === 'number' && Number.isFinite(fraction) ? String(Math.round(fraction * 10_000) / 100) : '');
const joined = (list) => (Array.isArray(list) ? list.join(', ') : '');

export function mappingToForm(mapping, reasons = mapping?.not_applicable ?? {}) {
  const m = mapping ?? {};
  const notApplicable = (id) => !m[id] && typeof reasons?.[id] === 'string' && reasons[id].trim() !== '';
  const amoe = m.amoe_ratio ?? {};
  const geo = m.geofence ?? {};
  const price = m.price_divergence ?? {};
  const sources = Array.isArray(geo.sources) ? geo.sources.map((s) => sourceFromRef(s, ['state_column'])) : [];
  return {
    amoe_ratio: {
      notApplicable: notApplicable('amoe_ratio'),
      reason: reasons?.amoe_ratio ?? '',
      mode: amoe.paid || amoe.free ? 'separate' : 'classified',
      entries: sourceFromRef(amoe.entries, ['entry_type_column']),
      paidValues: joined(amoe.entries?.paid_values),
      freeValues: joined(amoe.entries?.free_values),
      paid: sourceFromRef(amoe.paid),
      free: sourceFromRef(amoe.free),
      minFree: percentText(amoe.thresholds?.min_free_share),
      maxFree: percentText(amoe.thresholds?.max_free_share),
    },
    geofence: {
      notApplicable: notApplicable('geofence'),
      reason: reasons?.geofence ?? '',
      allowed: geo.allowed_states === 'code' ? 'code' : joined(geo.allowed_states),
      sources: sources.length ? sources : [emptySource(['state_column'])],
    },
    price_divergence: {
      notApplicable: notApplicable('price_divergence'),
      reason: reasons?.price_divergence ?? '',
      a: sourceFromRef(price.a, ['key_column', 'price_column']),
      b: sourceFromRef(price.b, ['key_column', 'price_column']),
      tolerance: typeof price.tolerance_bps === 'number' ? String(price.tolerance_bps) : '',
    },
  };
}

export const newSource = () => emptySource(['state_column']);

// A table reference from a form source, keeping what the saved reference held beyond the form.
function refFromSource(source, saved, extra = []) {
  const ref = { ...(saved && typeof saved === 'object' ? saved : {}) };
  const [schema, table] = parseTableKey(source.table) ?? ['public', ''];
  ref.table = table;
  if (schema === 'public') delete ref.schema;
  else ref.schema = schema;
  if (source.timestamp) ref.timestamp = source.timestamp;
  else delete ref.timestamp;
  if (source.allowUnindexed) ref.allow_unindexed = true;
  else delete ref.allow_unindexed;
  for (const m of extra) {
    if (source[m]) ref[m] = source[m];
    else delete ref[m];
  }
  return ref;
}

const hasTable = (source) => parseTableKey(source?.table) !== null;
const listOf = (text) => [...new Set(String(text ?? '').split(',').map((s) => s.trim()).filter(Boolean))];

function bound(text, problems) {
  const t = String(text ?? '').trim();
  if (t === '') return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n < 0 || n > 100) {
    if (!problems.includes(TEXTS.bound)) problems.push(TEXTS.bound);
    return undefined;
  }
  return Math.round((n / 100) * 10_000) / 10_000;
}

function buildAmoe(form, saved, problems) {
  const check = { ...(saved ?? {}) };
  if (form.mode === 'separate') {
    delete check.entries;
    if (!hasTable(form.paid) || !hasTable(form.free)) problems.push(TEXTS.bothTables);
    if (!form.paid.timestamp || !form.free.timestamp) problems.push(TEXTS.bothTimes);
    check.paid = refFromSource(form.paid, saved?.paid);
    check.free = refFromSource(form.free, saved?.free);
  } else {
    delete check.paid;
    delete check.free;
    const e = form.entries;
    if (!hasTable(e)) problems.push(TEXTS.entriesTable);
    if (!e.timestamp) problems.push(TEXTS.entriesTime);
    if (!e.entry_type_column) problems.push(TEXTS.entriesType);
    const paid = listOf(form.paidValues);
    const free = listOf(form.freeValues);
    if (paid.length === 0) problems.push(TEXTS.paidValues);
    if (free.length === 0) problems.push(TEXTS.freeValues);
    check.entries = { ...refFromSource(e, saved?.entries, ['entry_type_column']), paid_values: paid, free_values: free };
  }
  const thresholds = { ...(saved?.thresholds ?? {}) };
  for (const [member, text] of [['min_free_share', form.minFree], ['max_free_share', form.maxFree]]) {
    const value = bound(text, problems);
    if (value === undefined) delete thresholds[member];
    else thresholds[member] = value;
  }
  check.thresholds = thresholds;
  return check;
}

function buildGeofence(form, saved, problems) {
  const check = { ...(saved ?? {}) };
  const allowed = String(form.allowed ?? '').trim();
  if (allowed.toLowerCase() === 'code') {
    check.allowed_states = 'code';
  } else {
    const states = listOf(allowed.toUpperCase());
    if (states.length === 0 || !states.every((s) => /^[A-Z]{2}$/.test(s))) problems.push(TEXTS.states);
    check.allowed_states = states;
  }
  const savedSources = Array.isArray(saved?.sources) ? saved.sources : [];
  const chosen = form.sources.map((s, i) => [s, savedSources[i]]).filter(([s]) => hasTable(s));
  if (chosen.some(([s]) => !s.timestamp)) problems.push(TEXTS.sourceTime);
  if (chosen.some(([s]) => !s.state_column)) problems.push(TEXTS.sourceState);
  check.sources = chosen.map(([s, old]) => refFromSource(s, old, ['state_column']));
  return check;
}

function buildPrices(form, saved, problems) {
  const check = { ...(saved ?? {}) };
  for (const letter of ['a', 'b']) {
    const s = form[letter];
    if (!hasTable(s) || !s.timestamp || !s.key_column || !s.price_column) {
      problems.push(`Source ${letter.toUpperCase()}: choose its table, time, key and price columns.`);
    }
    check[letter] = refFromSource(s, saved?.[letter], ['key_column', 'price_column']);
  }
  const t = String(form.tolerance ?? '').trim();
  const n = Number(t);
  if (t === '' || !Number.isFinite(n) || n < 0 || n > 100_000) problems.push(TEXTS.tolerance);
  else check.tolerance_bps = n;
  return check;
}

const BUILDERS = { amoe_ratio: buildAmoe, geofence: buildGeofence, price_divergence: buildPrices };

function anyTable(id, form) {
  if (id === 'amoe_ratio') return hasTable(form.entries) || hasTable(form.paid) || hasTable(form.free);
  if (id === 'geofence') return form.sources.some(hasTable);
  return hasTable(form.a) || hasTable(form.b);
}

// The mapping to send and the problems per check and in general; nothing is sent while any exist.
export function buildMapping(form, saved) {
  const problems = { amoe_ratio: [], geofence: [], price_divergence: [], general: [] };
  const mapping = { ...(saved ?? {}), version: 1 };
  const reasons = {};
  let mapped = 0;
  for (const id of CHECK_IDS) {
    const f = form[id];
    if (f.notApplicable) {
      const reason = String(f.reason ?? '').trim().slice(0, REASON_LIMIT);
      if (reason === '') problems[id].push(TEXTS.reasonNeeded);
      else reasons[id] = reason;
      mapping[id] = null;
      continue;
    }
    if (!anyTable(id, f)) {
      problems[id].push(TEXTS.tableNeeded);
      mapping[id] = null;
      continue;
    }
    mapped++;
    mapping[id] = BUILDERS[id](f, saved?.[id], problems[id]);
  }
  if (Object.keys(reasons).length) mapping.not_applicable = reasons;
  else delete mapping.not_applicable;
  const found = Object.values(problems).some((list) => list.length > 0);
  if (mapped === 0 && !found) problems.general.push(TEXTS.atLeastOne);
  return { mapping, problems, ok: !Object.values(problems).some((list) => list.length > 0) };
}

// `link`: where the link stands after the run (a linked database sends its new figures).
export async function saveMapping(request, mapping) {
  let saved;
  try {
    saved = await request(`${BASE}/checks`, { method: 'PUT', body: { mapping } });
  } catch (err) {
    return { ok: false, error: errorOf(err) };
  }
  const checks = await request(`${BASE}/checks`);
  return {
    ok: true,
    checks: { ...checks, valid: checks?.valid ?? true, problems: Array.isArray(checks?.problems) ? checks.problems : [] },
    link: saved?.link ?? null,
  };
}

// ---- the console's problems ----

const codeText = (code) => PROBLEM_TEXTS[code] ?? code.replaceAll('_', ' ');

export function problemText(text, id) {
  const rest = id && text !== id ? text.slice(id.length + 1).trim() : text;
  const located = /^\((.+?)(?:, ([^,()]+))?\):\s*([a-z][a-z0-9_]*)$/.exec(rest);
  if (located) return `${located[2] ?? located[1]}: ${codeText(located[3])}`;
  if (/^[a-z][a-z0-9_]*$/.test(rest)) return codeText(rest);
  return rest || text;
}

export function placeProblems(list) {
  const placed = { amoe_ratio: [], geofence: [], price_divergence: [], general: [] };
  for (const text of Array.isArray(list) ? list : []) {
    const id = CHECK_IDS.find((c) => text === c || (text.startsWith(c) && ['.', ' ', ':'].includes(text[c.length])));
    if (id) placed[id].push(problemText(text, id));
    else if (text === 'mapping: no_check_mapped') placed.general.push(TEXTS.atLeastOne);
    else placed.general.push(text);
  }
  return placed;
}

export { CHECKS_ROLE };
