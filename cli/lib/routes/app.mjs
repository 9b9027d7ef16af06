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
    const host = linkableOrigin(body.host.trim());
    saveConnection(ctx.home, { host, key: body.key, linked_at: new Date().toISOString() });
    // The shell's own client reads until the connection closes.
    res.setHeader('Connection', 'close');
    sendJson(res, 200, { ok: true, connected: true, host });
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
    { method: 'GET', pattern: '/api/app/health', handler: health },
    { method: 'GET', pattern: '/api/app/update-check', handler: updateCheck },
];
