// "/api/app/…": the connection to the remote service, health and the update check.
import { HttpRefusal, readJson, requireObject, sendJson } from '../http.mjs';
import { packSummary } from '../rules.mjs';
import { readConnection, saveConnection } from '../store.mjs';
import { callRemote } from '../remote.mjs';
import { rolledBackVersions } from '../rolled-back.mjs';

const OLLAMA_TIMEOUT_MS = 1500;
const KEY_LIMIT = 4096;
const LOOPBACK_NAMES = new Set(['localhost', '127.0.0.1', '[::1]']);
const COMMIT_FORM = /^[0-9a-f]{7,40}$/i;
const PENDING_LIFETIME_MS = 10 * 60_000;
const WORKSPACE_TIMEOUT_MS = 5000;
const WORKSPACE_NAME_LIMIT = 200;

// The key goes to this host with every remote call, so it must travel encrypted: https, or
// plain http only to this machine itself.
function linkableOrigin(host) {
    let url;
    try {
        url = new URL(host);
    } catch {
        throw new HttpRefusal(400, 'connection_host_malformed', 'host must be an absolute URL');
    }
    const safe = url.protocol === 'https:' || (url.protocol === 'http:' && LOOPBACK_NAMES.has(url.hostname));
    if (!safe || url.username !== '' || url.password !== '') {
        throw new HttpRefusal(400, 'connection_host_refused', 'host must be an https origin without a user name or password');
    }
    return url.origin;
}

export function getConnection(ctx, req, res) {
    const connection = readConnection(ctx.home);
    sendJson(res, 200, { ok: true, connected: connection !== null, host: connection?.host ?? null });
}

// A key that a link would link in place of another waits here, in memory only, for the user's
// answer in the app's page: nothing changes before the user agrees. The newest link's key
// replaces an older one still waiting.
function pendingConnection(ctx) {
    const pending = ctx.pendingConnection ?? null;
    if (pending !== null && Date.now() - pending.at > PENDING_LIFETIME_MS) {
        ctx.pendingConnection = null;
        return null;
    }
    return pending;
}

// The name of the workspace a key belongs to, when the remote service says it; else null.
async function workspaceOf(host, key) {
    try {
        const answer = await fetch(`${host}/api/v1/desktop/workspace`, {
            headers: { accept: 'application/json', authorization: `Bearer ${key}` },
            redirect: 'manual',
            signal: AbortSignal.timeout(WORKSPACE_TIMEOUT_MS),
        });
        const body = answer.ok ? await answer.json().catch(() => null) : null;
        const name = typeof body?.workspace?.name === 'string' ? body.workspace.name.replace(/[\x00-\x1f\x7f]/g, ' ').trim() : '';
        return name === '' ? null : name.slice(0, WORKSPACE_NAME_LIMIT);
    } catch {
        return null;
    }
}

export async function putConnection(ctx, req, res) {
    const body = requireObject(await readJson(req));
    if (typeof body.host !== 'string' || body.host.trim() === '') {
        throw new HttpRefusal(400, 'connection_host_missing', 'host must be a non-empty text');
    }
    if (typeof body.key !== 'string' || body.key === '') {
        throw new HttpRefusal(400, 'connection_key_missing', 'key must be a non-empty text');
    }
    if (body.key.length > KEY_LIMIT || /[\x00-\x20\x7f]/.test(body.key)) {
        throw new HttpRefusal(400, 'connection_key_malformed', 'key must be one word of printable characters');
    }
    if (body.replace !== undefined && body.replace !== 'ask') {
        throw new HttpRefusal(400, 'connection_replace_malformed', 'replace is "ask" when given');
    }
    const host = linkableOrigin(body.host.trim());
    // The shell's own client reads until the connection closes.
    res.setHeader('Connection', 'close');
    const current = readConnection(ctx.home);
    if (body.replace === 'ask' && current !== null && (current.host !== host || current.key !== body.key)) {
        ctx.pendingConnection = { host, key: body.key, at: Date.now(), workspace: workspaceOf(host, body.key) };
        return sendJson(res, 202, { ok: true, connected: true, host: current.host, pending: true });
    }
    saveConnection(ctx.home, { host, key: body.key, linked_at: new Date().toISOString() });
    ctx.pendingConnection = null;
    sendJson(res, 200, { ok: true, connected: true, host });
}

export async function getPendingConnection(ctx, req, res) {
    const pending = pendingConnection(ctx);
    if (pending === null) return sendJson(res, 200, { ok: true, pending: null });
    const workspace = await pending.workspace;
    sendJson(res, 200, { ok: true, pending: { host: pending.host, workspace, at: new Date(pending.at).toISOString() } });
}

// The user's answer: "replace" links the waiting key, "keep" drops it.
export async function answerPendingConnection(ctx, req, res) {
    const body = requireObject(await readJson(req));
    if (body.answer !== 'replace' && body.answer !== 'keep') {
        throw new HttpRefusal(400, 'connection_answer_malformed', 'answer is "replace" or "keep"');
    }
    const pending = pendingConnection(ctx);
    if (pending === null) throw new HttpRefusal(409, 'connection_nothing_pending', 'no link waits for an answer');
    ctx.pendingConnection = null;
    if (body.answer === 'replace') {
        saveConnection(ctx.home, { host: pending.host, key: pending.key, linked_at: new Date().toISOString() });
    }
    const connection = readConnection(ctx.home);
    sendJson(res, 200, { ok: true, connected: connection !== null, host: connection?.host ?? null });
}

async function probeOllama(base) {
    if (!base) return { reachable: false, version: null };
    try {
        const answer = await fetch(`${base.replace(/\/+$/, '')}/api/version`, {
            signal: AbortSignal.timeout(OLLAMA_TIMEOUT_MS),
        });
        const body = answer.ok ? await answer.json().catch(() => null) : null;
        const version = typeof body?.version === 'string' ? body.version : null;
        return { reachable: answer.ok, version };
    } catch {
        return { reachable: false, version: null };
    }
}

export async function health(ctx, req, res) {
    const ollama = await probeOllama(ctx.ollamaUrl);
    sendJson(res, 200, { ok: true, ollama: { ...ollama, url: ctx.ollamaUrl ?? null }, pack: packSummary() });
}

const sameCommit = (a, b) => {
    const x = a.toLowerCase();
    const y = b.toLowerCase();
    return x.startsWith(y) || y.startsWith(x);
};

// Asks the linked remote service for the newest release of this kind of machine and compares
// its commit with the build stamp. Only a shipped bundle carries a stamp. A version the shell
// rolled back is not offered again: it did not start here.
export async function updateCheck(ctx, req, res) {
    const current = ctx.build.commit;
    const query = new URLSearchParams({ target: ctx.target, arch: ctx.arch });
    if (current) query.set('current_commit', current);
    const headers = ctx.installId ? { 'x-corvantine-install': ctx.installId } : {};
    const answer = await callRemote(ctx.home, `releases/latest?${query}`, { method: 'GET', headers });
    const base = { ok: true, refusal: null, is_bundle: current !== null, current: { commit: current, version: ctx.build.version } };
    if (answer.status === 204) {
        return sendJson(res, 200, { ...base, update_available: false, latest: null, download_url: null });
    }
    if (!answer.ok) {
        throw new HttpRefusal(502, 'update_check_failed', `the remote service answered ${answer.status}`);
    }
    const release = await answer.json().catch(() => null);
    if (typeof release?.commit !== 'string' || !COMMIT_FORM.test(release.commit)) {
        throw new HttpRefusal(502, 'update_check_failed', 'the remote service gave no release commit');
    }
    const latest = { commit: release.commit, version: typeof release.version === 'string' ? release.version : null };
    const downloadUrl = typeof release.download_url === 'string' && release.download_url.startsWith('https://')
        ? release.download_url
        : null;
    sendJson(res, 200, {
        ...base,
        update_available: current !== null && !sameCommit(current, latest.commit)
            && !rolledBackVersions(ctx.root).has(latest.version),
        latest,
        download_url: downloadUrl,
    });
}

export const ROUTES = [
    { method: 'GET', pattern: '/api/app/connection', handler: getConnection, open: true },
    { method: 'PUT', pattern: '/api/app/connection', handler: putConnection },
    { method: 'GET', pattern: '/api/app/connection/pending', handler: getPendingConnection },
    { method: 'POST', pattern: '/api/app/connection/pending', handler: answerPendingConnection },
    { method: 'GET', pattern: '/api/app/health', handler: health },
    { method: 'GET', pattern: '/api/app/update-check', handler: updateCheck },
];
