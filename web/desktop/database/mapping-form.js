// The check mapping form: the saved mapping as form fields, and the fields back as a mapping with
// the problems that keep it from being sent.
import { CHECK_IDS, TEXTS } from './setup-texts.js';
import { parseTableKey, tableKey } from './tables.js';

const REASON_LIMIT = 500;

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

