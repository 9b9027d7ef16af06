// The agents' settings in the data home ("settings.json"): how models are chosen, which model
// plays each role, the cloud choice, and the overnight window. Members this console does not
// know are kept as they came.
import { isDeepStrictEqual } from 'node:util';
import { join } from 'node:path';
import { Refusal } from './refusal.mjs';
import { readJsonFile, writePrivateJson } from './store.mjs';

const SETTINGS_FILE = 'settings.json';
export const MODES = ['auto', 'local', 'cloud'];
export const ROUTINGS = ['cheapest', 'best', 'fixed'];
export const CLOUD_PROVIDERS = ['ollama', 'corvantine'];
export const IDLE_MINUTES = [5, 15, 30, 60];
const MODEL_FORM = /^[A-Za-z0-9][A-Za-z0-9._\-/]{0,150}(:[A-Za-z0-9._\-]{1,80})?$/;
const CLOCK_FORM = /^([01]\d|2[0-3]):[0-5]\d$/;

export const NIGHT_DEFAULTS = { enabled: true, start: '22:00', end: '06:00', requirePower: true, idleMinutes: 15 };

export function defaultAgents() {
    return {
        mode: 'auto',
        local: { coder: null, reasoner: null, fast: null },
        cloud: { enabled: true, model: null },
    };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const modelOrNull = (v) => v === null || (typeof v === 'string' && MODEL_FORM.test(v));
const refuse = (code, detail) => {
    throw new Refusal(code, detail);
};

export function readSettings(home) {
    const value = readJsonFile(join(home, SETTINGS_FILE), {});
    const settings = isObject(value) ? value : {};
    const agents = isObject(settings.agents) ? settings.agents : {};
    const defaults = defaultAgents();
    return {
        ...settings,
        agents: {
            ...agents,
            mode: MODES.includes(agents.mode) ? agents.mode : defaults.mode,
            local: { ...defaults.local, ...(isObject(agents.local) ? agents.local : {}) },
            cloud: { ...defaults.cloud, ...(isObject(agents.cloud) ? agents.cloud : {}) },
        },
    };
}

export function writeSettings(home, settings) {
    const { setup, ...agents } = settings.agents ?? {};
    writePrivateJson(join(home, SETTINGS_FILE), { ...settings, agents });
}

function validateNight(night) {
    if (!isObject(night)) refuse('agent_night_invalid', 'night must be an object');
    for (const member of ['enabled', 'requirePower']) {
        if (night[member] !== undefined && typeof night[member] !== 'boolean') refuse('agent_night_invalid', `night.${member} must be true or false`);
    }
    for (const member of ['start', 'end']) {
        if (night[member] !== undefined && !(typeof night[member] === 'string' && CLOCK_FORM.test(night[member]))) {
            refuse('agent_night_window_invalid', `night.${member} must be a time such as 22:00`);
        }
    }
    if (night.idleMinutes !== undefined && !IDLE_MINUTES.includes(night.idleMinutes)) {
        refuse('agent_night_idle_invalid', `night.idleMinutes must be one of ${IDLE_MINUTES.join(', ')}`);
    }
}

// Checks the `agents` member a page sent; `setup` is the running job's state, which it may not change.
export function validateAgents(agents, setup) {
    if (!isObject(agents)) refuse('agent_mode_invalid', 'agents must be an object');
    if (agents.mode !== undefined && !MODES.includes(agents.mode)) refuse('agent_mode_invalid', `mode must be one of ${MODES.join(', ')}`);
    if (agents.local !== undefined) {
        if (!isObject(agents.local)) refuse('agent_model_invalid', 'local maps each role to a model name or null');
        for (const [role, model] of Object.entries(agents.local)) {
            if (!modelOrNull(model)) refuse('agent_model_invalid', `local.${role} is not a usable model name`);
        }
    }
    if (agents.cloud !== undefined) {
        if (!isObject(agents.cloud)) refuse('agent_cloud_choice_invalid', 'cloud must be an object');
        if (agents.cloud.enabled !== undefined && typeof agents.cloud.enabled !== 'boolean') refuse('agent_cloud_choice_invalid', 'cloud.enabled must be true or false');
        if (agents.cloud.model !== undefined && !modelOrNull(agents.cloud.model)) refuse('agent_model_invalid', 'cloud.model is not a usable model name');
        if (agents.cloud.provider !== undefined && !CLOUD_PROVIDERS.includes(agents.cloud.provider)) {
            refuse('agent_cloud_provider_invalid', `cloud.provider must be one of ${CLOUD_PROVIDERS.join(', ')}`);
        }
    }
    if (agents.setup !== undefined && !isDeepStrictEqual(agents.setup, setup)) refuse('agent_setup_read_only', 'setup is the setup job\'s progress; start it with POST /api/drovik/agent/setup');
    if (agents.jobs !== undefined && (!isObject(agents.jobs) || !Object.values(agents.jobs).every(modelOrNull))) {
        refuse('agent_jobs_invalid', 'jobs maps each job to a model name or null');
    }
    if (agents.routing !== undefined && !(isObject(agents.routing) && ROUTINGS.includes(agents.routing.mode))) {
        refuse('agent_routing_invalid', `routing.mode must be one of ${ROUTINGS.join(', ')}`);
    }
    if (agents.autopilot !== undefined && !(isObject(agents.autopilot) && (agents.autopilot.updateModels === undefined || typeof agents.autopilot.updateModels === 'boolean'))) {
        refuse('agent_autopilot_invalid', 'autopilot.updateModels must be true or false');
    }
    if (agents.night !== undefined) validateNight(agents.night);
}

// The settings after a page's PUT. A page sends only the `agents` members a change touches, so
// the overnight window, routing, jobs, autopilot and any other member absent from it stay as they were.
export function mergeSettings(current, incoming) {
    const { setup, ...agents } = incoming.agents ?? {};
    return {
        ...current,
        ...incoming,
        agents: {
            ...current.agents,
            ...agents,
            local: { ...current.agents.local, ...(agents.local ?? {}) },
            cloud: { ...current.agents.cloud, ...(agents.cloud ?? {}) },
        },
    };
}

export const nightWindow = (settings) => ({ ...NIGHT_DEFAULTS, ...(isObject(settings.agents?.night) ? settings.agents.night : {}) });
