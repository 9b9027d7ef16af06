// A check mapping checked against the catalogue. Each problem reads "check (schema.table, column):
// code", "check (schema.table): code" or "check: code", so the page can place it under its check.
import { Refusal } from '../refusal.mjs';
import { tableKey } from './store.mjs';

export const CHECK_IDS = ['amoe_ratio', 'geofence', 'price_divergence'];
const REASON_LIMIT = 500;
const VALUES_LIMIT = 100;
const TEXT_LIMIT = 200;
const STATE_FORM = /^[A-Z]{2}$/;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isName = (v) => typeof v === 'string' && v !== '' && v.length <= TEXT_LIMIT;

// Only the outer shape is refused; what is wrong inside a check becomes one of its problems.
export function requireMapping(body) {
    const mapping = body?.mapping;
    if (!isObject(mapping) || mapping.version !== 1) {
        throw new Refusal('database_mapping_invalid', 'mapping must be an object with version 1');
    }
    for (const id of CHECK_IDS) {
        if (mapping[id] !== undefined && mapping[id] !== null && !isObject(mapping[id])) {
            throw new Refusal('database_mapping_invalid', `${id} must be an object or null`);
        }
    }
    const reasons = mapping.not_applicable ?? {};
    if (!isObject(reasons) || Object.entries(reasons).some(([id, r]) => !CHECK_IDS.includes(id) || typeof r !== 'string' || r.length > REASON_LIMIT)) {
        throw new Refusal('database_mapping_invalid', `not_applicable holds a reason of at most ${REASON_LIMIT} characters per check`);
    }
    return mapping;
}

class Problems {
    constructor() {
        this.list = [];
    }

    add(id, where, code) {
        this.list.push(where ? `${id} (${where}): ${code}` : `${id}: ${code}`);
    }
}

// Resolves a table reference and its named columns to catalogue entries, noting every problem.
// `columns` maps the reference's member to the kind of column it must name.
function resolveSource(ctx, id, ref, columns) {
    const { catalog, allowlisted, problems } = ctx;
    if (!isObject(ref) || !isName(ref.table) || (ref.schema !== undefined && !isName(ref.schema))) {
        problems.add(id, null, 'table_not_in_catalog');
        return null;
    }
    const schema = ref.schema ?? 'public';
    const where = `${schema}.${ref.table}`;
    const table = catalog.get(tableKey(schema, ref.table));
    if (!table) {
        problems.add(id, where, 'table_not_in_catalog');
        return null;
    }
    if (table.locked) {
        problems.add(id, where, 'table_locked');
        return null;
    }
    // Only the allowlisted tables' columns are read from the catalogue.
    if (!allowlisted.has(tableKey(schema, ref.table))) {
        problems.add(id, where, 'table_not_allowlisted');
        return null;
    }
    let ok = true;
    if (!table.select_granted) {
        problems.add(id, where, 'select_not_granted');
        ok = false;
    }
    const resolved = { schema, table: ref.table };
    for (const [member, kind] of Object.entries({ timestamp: 'time', ...columns })) {
        const name = ref[member];
        const column = isName(name) ? table.columns.find((c) => c.name === name) : undefined;
        if (!column) {
            problems.add(id, `${where}, ${typeof name === 'string' && name !== '' ? name : member}`, 'column_not_in_catalog');
            ok = false;
            continue;
        }
        if (kind === 'time' && column.kind !== 'time') {
            problems.add(id, `${where}, ${name}`, 'column_not_timestamp');
            ok = false;
        } else if (kind === 'time' && !column.index_leads && ref.allow_unindexed !== true) {
            problems.add(id, `${where}, ${name}`, 'timestamp_not_indexed');
            ok = false;
        } else if (kind === 'text' && column.kind !== 'text') {
            problems.add(id, `${where}, ${name}`, 'column_not_textual');
            ok = false;
        } else if (kind === 'number' && column.kind !== 'number') {
            problems.add(id, `${where}, ${name}`, 'column_not_numeric');
            ok = false;
        }
        resolved[member] = name;
    }
    return ok ? resolved : null;
}

const valueList = (v) =>
    Array.isArray(v) && v.length > 0 && v.length <= VALUES_LIMIT && v.every((x) => typeof x === 'string' && x !== '' && x.length <= TEXT_LIMIT);
const fraction = (v) => v === undefined || (typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1);

function planAmoe(ctx, check) {
    const id = 'amoe_ratio';
    const thresholds = isObject(check.thresholds) ? check.thresholds : {};
    let ok = true;
    if (!fraction(thresholds.min_free_share) || !fraction(thresholds.max_free_share)) {
        ctx.problems.add(id, null, 'thresholds_invalid');
        ok = false;
    }
    let plan;
    if (check.paid !== undefined || check.free !== undefined) {
        const paid = resolveSource(ctx, id, check.paid, {});
        const free = resolveSource(ctx, id, check.free, {});
        plan = paid && free ? { paid, free } : null;
    } else {
        const entries = resolveSource(ctx, id, check.entries, { entry_type_column: 'text' });
        if (!valueList(check.entries?.paid_values) || !valueList(check.entries?.free_values)) {
            ctx.problems.add(id, null, 'values_invalid');
            ok = false;
        }
        plan = entries ? { entries: { ...entries, paid_values: check.entries.paid_values, free_values: check.entries.free_values } } : null;
    }
    return ok && plan ? { ...plan, min_free_share: thresholds.min_free_share ?? null, max_free_share: thresholds.max_free_share ?? null } : null;
}

function planGeofence(ctx, check) {
    const id = 'geofence';
    let allowed;
    if (check.allowed_states === 'code') {
        allowed = 'code';
    } else if (Array.isArray(check.allowed_states) && check.allowed_states.length > 0 && check.allowed_states.every((s) => typeof s === 'string' && STATE_FORM.test(s))) {
        allowed = [...new Set(check.allowed_states)];
    } else {
        ctx.problems.add(id, null, 'allowed_states_unknown');
    }
    const refs = Array.isArray(check.sources) ? check.sources : [];
    if (refs.length === 0) ctx.problems.add(id, null, 'table_not_in_catalog');
    const sources = refs.map((ref) => resolveSource(ctx, id, ref, { state_column: 'text' }));
    return allowed && sources.length > 0 && sources.every(Boolean) ? { allowed_states: allowed, sources } : null;
}

function planPrices(ctx, check) {
    const id = 'price_divergence';
    const tolerance = check.tolerance_bps;
    const toleranceOk = typeof tolerance === 'number' && Number.isFinite(tolerance) && tolerance >= 0 && tolerance <= 100_000;
    if (!toleranceOk) ctx.problems.add(id, null, 'tolerance_invalid');
    const columns = { key_column: 'any', price_column: 'number' };
    const a = resolveSource(ctx, id, check.a, columns);
    const b = resolveSource(ctx, id, check.b, columns);
    return toleranceOk && a && b ? { a, b, tolerance_bps: tolerance } : null;
}

const PLANNERS = { amoe_ratio: planAmoe, geofence: planGeofence, price_divergence: planPrices };

// The problems of a mapping and, for each check without one, what to run.
export function validateMapping(mapping, catalogList, allowlist) {
    const ctx = {
        catalog: new Map(catalogList.map((t) => [tableKey(t.schema, t.name), t])),
        allowlisted: new Set(allowlist.map(([s, n]) => tableKey(s, n))),
        problems: new Problems(),
    };
    const plans = {};
    let mapped = 0;
    for (const id of CHECK_IDS) {
        if (!isObject(mapping[id])) continue;
        mapped++;
        const plan = PLANNERS[id](ctx, mapping[id]);
        if (plan) plans[id] = plan;
    }
    if (mapped === 0) ctx.problems.list.push('mapping: no_check_mapped');
    return { problems: ctx.problems.list, plans };
}
