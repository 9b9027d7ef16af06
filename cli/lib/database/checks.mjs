// The three checks, run on the user's own tables. Every name reaches SQL through the driver's
// identifier quoting and every value as a parameter; each check runs in its own read-only
// transaction with a statement timeout, so a slow or failing one cannot hold up the others.
import { qualified, quoteIdent, readOnly } from './session.mjs';

// How far back the counting checks look.
export const WINDOW_DAYS = 30;

const count = (v) => (v === null || v === undefined ? 0 : Number(v));

function sourceParts(client, source) {
    return {
        from: qualified(client, source.schema, source.table),
        time: quoteIdent(client, source.timestamp),
    };
}

async function countRows(client, source, since) {
    const { from, time } = sourceParts(client, source);
    const { rows } = await client.query(`SELECT count(*) AS n FROM ${from} WHERE ${time} >= $1`, [since]);
    return count(rows[0].n);
}

async function amoeRatio(client, plan, since) {
    let paid;
    let free;
    if (plan.entries) {
        const { from, time } = sourceParts(client, plan.entries);
        const type = quoteIdent(client, plan.entries.entry_type_column);
        const { rows } = await client.query(
            `SELECT count(*) FILTER (WHERE ${type}::text = ANY($1::text[])) AS paid,
                    count(*) FILTER (WHERE ${type}::text = ANY($2::text[])) AS free
               FROM ${from} WHERE ${time} >= $3`,
            [plan.entries.paid_values, plan.entries.free_values, since],
        );
        paid = count(rows[0].paid);
        free = count(rows[0].free);
    } else {
        paid = await countRows(client, plan.paid, since);
        free = await countRows(client, plan.free, since);
    }
    const total = paid + free;
    const share = total > 0 ? free / total : null;
    const inBand =
        share === null ? null : (plan.min_free_share === null || share >= plan.min_free_share) && (plan.max_free_share === null || share <= plan.max_free_share);
    return { paid, free, free_share: share === null ? null : Math.round(share * 10_000) / 10_000, within_band: inBand };
}

async function geofence(client, plan, since) {
    const known = Array.isArray(plan.allowed_states);
    const sources = [];
    for (const source of plan.sources) {
        const { from, time } = sourceParts(client, source);
        const state = quoteIdent(client, source.state_column);
        const { rows } = await client.query(
            `SELECT count(*) AS total,
                    count(*) FILTER (WHERE ${state} IS NULL) AS missing,
                    count(*) FILTER (WHERE ${state} IS NOT NULL AND upper(btrim(${state}::text)) <> ALL($1::text[])) AS outside
               FROM ${from} WHERE ${time} >= $2`,
            [known ? plan.allowed_states : [], since],
        );
        sources.push({
            schema: source.schema,
            table: source.table,
            total: count(rows[0].total),
            missing_state: count(rows[0].missing),
            outside: known ? count(rows[0].outside) : null,
        });
    }
    const sum = (key) => sources.reduce((n, s) => n + (s[key] ?? 0), 0);
    return { total: sum('total'), missing_state: sum('missing_state'), outside: known ? sum('outside') : null, sources };
}

// The latest price per key in one source, as a subquery.
function latestPrices(client, source) {
    const { from, time } = sourceParts(client, source);
    const key = quoteIdent(client, source.key_column);
    const price = quoteIdent(client, source.price_column);
    return `SELECT DISTINCT ON (${key}::text) ${key}::text AS k, ${price}::numeric AS p
              FROM ${from} WHERE ${price} IS NOT NULL AND ${key} IS NOT NULL
             ORDER BY ${key}::text, ${time} DESC`;
}

async function priceDivergence(client, plan) {
    const { rows } = await client.query(
        `WITH a AS (${latestPrices(client, plan.a)}), b AS (${latestPrices(client, plan.b)}),
              d AS (SELECT a.k, CASE WHEN b.p = 0 THEN CASE WHEN a.p = 0 THEN 0 END
                                     ELSE abs(a.p - b.p) / abs(b.p) * 10000 END AS bps
                      FROM a JOIN b ON a.k = b.k)
         SELECT count(*) AS compared,
                count(*) FILTER (WHERE bps IS NULL OR bps > $1) AS diverged,
                max(bps) AS max_bps
           FROM d`,
        [plan.tolerance_bps],
    );
    const max = rows[0].max_bps === null ? null : Math.round(Number(rows[0].max_bps) * 100) / 100;
    return { compared: count(rows[0].compared), diverged: count(rows[0].diverged), max_bps: max };
}

const RUNNERS = { amoe_ratio: amoeRatio, geofence, price_divergence: priceDivergence };

// What a failure of the database means for the check, in the problem form of the mapping.
function failure(id, err) {
    if (err.code === '42501') return `${id}: select_not_granted`;
    if (err.code === '57014') return `${id}: statement_timeout`;
    return `${id}: check_failed`;
}

// Runs each planned check; answers the figures per check and the problems of those that failed.
export async function runChecks(client, plans, now = new Date()) {
    const since = new Date(now.getTime() - WINDOW_DAYS * 86_400_000);
    const results = {};
    const problems = [];
    for (const [id, plan] of Object.entries(plans)) {
        try {
            const figures = await readOnly(client, () => RUNNERS[id](client, plan, since));
            results[id] = { ok: true, ran_at: now.toISOString(), window_days: WINDOW_DAYS, ...figures };
        } catch (err) {
            problems.push(failure(id, err));
            results[id] = { ok: false, ran_at: now.toISOString(), failure: err.code ?? 'unknown' };
        }
    }
    if (plans.geofence?.allowed_states === 'code') problems.push('geofence: allowed_states_unknown');
    return { results, problems };
}
