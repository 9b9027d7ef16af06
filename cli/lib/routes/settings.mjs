// "/api/app/settings" and "/api/drovik/agent/setup": the agents' settings and the setup job.
import { HttpRefusal, readJson, requireObject, sendJson } from '../http.mjs';
import { mergeSettings, readSettings, validateAgents, writeSettings } from '../settings.mjs';

const withSetup = (ctx, settings) => ({ ...settings, agents: { ...settings.agents, setup: ctx.setup.snapshot() } });

export function getSettings(ctx, req, res) {
    sendJson(res, 200, { ok: true, settings: withSetup(ctx, readSettings(ctx.home)) });
}

// The body is the whole settings object, or `{ settings }` holding it.
export async function putSettings(ctx, req, res) {
    const body = requireObject(await readJson(req));
    const incoming = body.agents === undefined && body.settings !== undefined ? requireObject(body.settings) : body;
    if (incoming.agents === undefined) throw new HttpRefusal(400, 'agent_mode_invalid', 'settings must hold agents');
    validateAgents(incoming.agents, ctx.setup.snapshot());
    const next = mergeSettings(readSettings(ctx.home), incoming);
    try {
        writeSettings(ctx.home, next);
    } catch (err) {
        throw new HttpRefusal(500, 'settings_unwritable', `the settings could not be written (${err.code ?? err.message})`);
    }
    sendJson(res, 200, { ok: true, settings: withSetup(ctx, readSettings(ctx.home)) });
}

export function getSetup(ctx, req, res) {
    sendJson(res, 200, { ok: true, setup: ctx.setup.snapshot() });
}

export function startSetup(ctx, req, res) {
    req.resume();
    sendJson(res, 202, { ok: true, setup: ctx.setup.start() });
}

export const ROUTES = [
    { method: 'GET', pattern: '/api/app/settings', handler: getSettings },
    { method: 'PUT', pattern: '/api/app/settings', handler: putSettings },
    { method: 'GET', pattern: '/api/drovik/agent/setup', handler: getSetup },
    { method: 'POST', pattern: '/api/drovik/agent/setup', handler: startSetup },
];
