// Linking the local checks to the workspace: once the user links, the figures of every run are
// sent to the linked remote service. Only figures and the user's own not-applicable reasons
// leave this computer; table and column names, values and the connection stay here.
import { randomUUID } from 'node:crypto';
import { Refusal } from '../refusal.mjs';
import { callRemote } from '../remote.mjs';
import { CHECK_IDS } from './mapping.mjs';

export const RESULTS_PATH = 'database-checks';
const DETAIL_LIMIT = 300;

// The link as it is kept in the setup file and answered to the page.
export function linkState(setup) {
    const link = setup.link;
    if (!link || link.enabled !== true) return { enabled: false, linked_at: null, sent_at: null, refusal: null, detail: null };
    return {
        enabled: true,
        linked_at: link.linked_at ?? null,
        sent_at: link.sent_at ?? null,
        refusal: link.refusal ?? null,
        detail: link.detail ?? null,
    };
}

// Per check only its figures: the tables a geofence counted are named on this computer alone.
export function resultsPayload(record, databaseId) {
    const checks = {};
    for (const id of CHECK_IDS) {
        const result = record?.results?.[id];
        if (!result || typeof result !== 'object') continue;
        const { sources, ...figures } = result;
        checks[id] = id === 'geofence' && Array.isArray(sources) ? { ...figures, sources: sources.length } : figures;
    }
    const reasons = record?.mapping?.not_applicable ?? {};
    const notApplicable = Object.fromEntries(CHECK_IDS.filter((id) => typeof reasons[id] === 'string' && reasons[id] !== '').map((id) => [id, reasons[id]]));
    return { version: 1, database_id: databaseId, saved_at: record?.saved_at ?? null, checks, not_applicable: notApplicable };
}

const hasFigures = (record) => CHECK_IDS.some((id) => record?.results?.[id]?.ok === true);

async function remoteRefusal(answer) {
    let body = null;
    try {
        body = await answer.json();
    } catch {
        // A body that is not JSON says nothing more than its status.
    }
    const refusal = typeof body?.refusal === 'string' && /^[a-z0-9_]{1,64}$/.test(body.refusal) ? body.refusal : `http_${answer.status}`;
    const said = typeof body?.error === 'string' ? body.error : typeof body?.detail === 'string' ? body.detail : '';
    return new Refusal('database_link_refused', `the workspace answered ${answer.status} (${refusal})${said ? `: ${said.slice(0, DETAIL_LIMIT)}` : ''}`);
}

// Sends the record's figures; gives the link as it stands afterwards (sent, or with the refusal).
export async function sendResults(home, link, record) {
    const now = new Date().toISOString();
    try {
        const answer = await callRemote(home, RESULTS_PATH, {
            method: 'PUT',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify(resultsPayload(record, link.database_id)),
        });
        if (!answer.ok) throw await remoteRefusal(answer);
        await answer.body?.cancel();
        return { ...link, sent_at: now, refusal: null, detail: null };
    } catch (err) {
        if (!(err instanceof Refusal)) throw err;
        return { ...link, refusal: err.code, detail: err.detail };
    }
}

// Turning the link on sends the last figures at once and keeps the link only when they arrived;
// turning it off stops the sending (what was sent stays in the workspace).
export async function changeLink(home, setup, enabled) {
    if (!enabled) return { link: setup.link ? { enabled: false, database_id: setup.link.database_id } : null, error: null };
    if (!hasFigures(setup.checks)) {
        throw new Refusal('database_link_nothing_to_send', 'save and run at least one check first; its figures are what is sent');
    }
    const link = { enabled: true, database_id: setup.link?.database_id ?? randomUUID(), linked_at: new Date().toISOString() };
    const sent = await sendResults(home, link, setup.checks);
    if (sent.refusal) return { link: null, error: new Refusal(sent.refusal, sent.detail) };
    return { link: sent, error: null };
}

// After a run: a linked database sends the new figures; the outcome is kept with the link.
export async function afterRun(home, setup, record) {
    if (setup.link?.enabled !== true) return setup.link ?? null;
    return sendResults(home, setup.link, record);
}
