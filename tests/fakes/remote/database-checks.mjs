// The desktop API that receives the figures of a linked computer's database checks. Like the
// real service it wants a desktop key with the write scope and a JSON body of exactly the agreed
// shape: figures per known check, never names or rows of the user's tables.
import { bearerOf, jsonObject, refuse, sendJson } from './http.mjs';

const CHECKS = new Set(['amoe_ratio', 'geofence', 'price_divergence']);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;
const REASON_MAX = 500;

// A figure is a number, a yes/no, nothing, or the time of the run.
const figure = (name, v) => v === null || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v)) || (name === 'ran_at' && ISO.test(v)) || (name === 'failure' && /^[A-Za-z0-9_]{1,40}$/.test(v));

// Why the body is not acceptable, or null.
function problemOf(body) {
  if (!body) return 'body_not_object';
  const extra = Object.keys(body).filter((k) => !['version', 'database_id', 'saved_at', 'checks', 'not_applicable'].includes(k));
  if (extra.length) return `unknown_member: ${extra.join(', ')}`;
  if (body.version !== 1) return 'version_unknown';
  if (typeof body.database_id !== 'string' || !UUID.test(body.database_id)) return 'database_id_malformed';
  if (body.saved_at !== null && !ISO.test(body.saved_at ?? '')) return 'saved_at_malformed';
  const checks = jsonObject(JSON.stringify(body.checks ?? null));
  if (!checks) return 'checks_not_object';
  for (const [id, figures] of Object.entries(checks)) {
    if (!CHECKS.has(id)) return `check_unknown: ${id}`;
    if (!figures || typeof figures !== 'object' || Array.isArray(figures)) return `figures_not_object: ${id}`;
    const bad = Object.entries(figures).find(([name, v]) => !figure(name, v));
    if (bad) return `figure_not_a_figure: ${id}.${bad[0]}`;
  }
  const reasons = jsonObject(JSON.stringify(body.not_applicable ?? null));
  if (!reasons) return 'not_applicable_not_object';
  for (const [id, reason] of Object.entries(reasons)) {
    if (!CHECKS.has(id) || typeof reason !== 'string' || reason === '' || reason.length > REASON_MAX) return `reason_malformed: ${id}`;
  }
  return null;
}

export function databaseCheckRoutes({ directory, now }) {
  return async function databaseChecks(req, res, url, body) {
    if (url.pathname !== '/api/v1/desktop/database-checks') return false;
    const entry = directory.keyEntry(bearerOf(req));
    if (!entry) return refuse(res, 401, 'key_unknown', 'a desktop key is required'), true;
    if (req.method !== 'PUT') return refuse(res, 405, 'method_not_allowed'), true;
    if (!entry.scopes.includes('write')) return refuse(res, 403, 'scope_missing', 'the key may not write'), true;
    if (!(req.headers['content-type'] ?? '').startsWith('application/json')) return refuse(res, 415, 'content_type_not_json'), true;
    const json = jsonObject(body);
    const problem = problemOf(json);
    if (problem) return refuse(res, 422, 'database_checks_malformed', problem), true;
    sendJson(res, 200, { ok: true, received_at: new Date(now()).toISOString() });
    return true;
  };
}
