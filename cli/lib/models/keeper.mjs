// Keeps the agents' local models current: compares each role's model with the ladder's choice
// for this machine, downloads the better ones (room on disk allowing), switches the roles with
// an undo, and names the models this app downloaded that nothing uses any more.
import { statfsSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Refusal } from '../refusal.mjs';
import { readSettings, writeSettings } from '../settings.mjs';
import { readJsonFile, writePrivateJson } from '../store.mjs';
import { ROLES, catalog, memoryGB, rungFor } from './catalog.mjs';
import { downloadedModels, forgetDownloaded, rememberDownloaded } from './downloaded.mjs';
import { OllamaError, deleteModel, installedModels, ollamaUp, pullModel, sameModel } from './ollama.mjs';

const FILE = 'models-currency.json';
// Room kept free beyond a model's own size.
const DISK_MARGIN = 2 * 2 ** 30;
// Bytes per billion parameters of a 4-bit model, for models the catalogue does not size.
const BYTES_PER_BILLION = 0.62e9;
const CHANGES_KEPT = 20;

export function parameterCount(model) {
    const m = /[:-](\d+(?:\.\d+)?)b\b/.exec(model.toLowerCase());
    return m ? Number(m[1]) : 0;
}

export const modelSize = (model) => catalog().sizes?.[model] ?? Math.round(parameterCount(model) * BYTES_PER_BILLION);

const idleProgress = () => ({ state: 'idle', step: null, model: null, completedBytes: 0, totalBytes: 0 });

export class ModelKeeper {
    constructor({ home, ollamaUrl, agents, setup, env = process.env, now = () => new Date(), log = () => {} }) {
        Object.assign(this, { home, ollamaUrl, agents, setup, env, now, log });
        this.progress = idleProgress();
    }

    stored() {
        const value = readJsonFile(join(this.home, FILE), {});
        return {
            checked_at: value?.checked_at ?? null,
            maintenance: value?.maintenance ?? null,
            changes: Array.isArray(value?.changes) ? value.changes : [],
        };
    }

    store(patch) {
        writePrivateJson(join(this.home, FILE), { ...this.stored(), ...patch });
    }

    // Free bytes where Ollama keeps its models; DROVIK_DISK_FREE_BYTES stands in for it in tests.
    freeBytes() {
        if (this.env.DROVIK_DISK_FREE_BYTES) return Number(this.env.DROVIK_DISK_FREE_BYTES);
        const dir = this.env.OLLAMA_MODELS || join(this.env.HOME || homedir(), '.ollama');
        for (const path of [dir, this.env.HOME || homedir()]) {
            try {
                const fs = statfsSync(path);
                return fs.bavail * fs.bsize;
            } catch {
                // Not there yet: try the home folder's disk.
            }
        }
        return Infinity;
    }

    // The currency check: what is better for each role, and what may not be downloaded.
    plan(settings, installed) {
        const rung = rungFor(memoryGB(this.env));
        // A switch the user undid is not offered again for that role.
        const declined = new Set(this.stored().changes.filter((c) => c.undone).map((c) => `${c.role} ${c.to}`));
        const pulls = [];
        const switches = [];
        const skipped = [];
        let room = this.freeBytes();
        for (const role of ROLES) {
            const target = rung[role];
            const current = settings.agents.local[role];
            if (typeof target !== 'string') {
                const bigger = catalog().ladder.find((r) => typeof r[role] === 'string');
                if (bigger) skipped.push({ role, model: bigger[role], why: 'does_not_fit' });
                continue;
            }
            if ((current !== null && sameModel(current, target)) || declined.has(`${role} ${target}`)) continue;
            // A model the user chose that the ladder does not name stays theirs.
            if (current !== null && !catalog().ladder.some((r) => r[role] === current)) continue;
            if (installed.some((m) => sameModel(m.name, target))) {
                switches.push({ role, from: current, to: target });
                continue;
            }
            if (pulls.some((p) => p.model === target)) {
                switches.push({ role, from: current, to: target });
                continue;
            }
            const bytes = modelSize(target);
            if (bytes + DISK_MARGIN > room) {
                skipped.push({ role, model: target, bytes, why: 'disk_low' });
                continue;
            }
            room -= bytes;
            pulls.push({ role, model: target, bytes });
            switches.push({ role, from: current, to: target });
        }
        return { pulls, switches, skipped };
    }

    reclaimable(settings, installed) {
        const inUse = new Set(ROLES.map((r) => settings.agents.local[r]).filter(Boolean));
        return downloadedModels(this.home)
            .map((d) => ({ model: d.model, bytes: installed.find((m) => sameModel(m.name, d.model))?.size ?? 0, installed: installed.some((m) => sameModel(m.name, d.model)) }))
            .filter((d) => d.installed && ![...inUse].some((u) => sameModel(u, d.model)))
            .map(({ model, bytes }) => ({ model, bytes }));
    }

    async status() {
        // Progress as it was when asked, the rest as it is after the calls to Ollama: a
        // maintenance that ends meanwhile is never reported idle with what it replaced.
        const progress = { ...this.progress };
        const up = await ollamaUp(this.ollamaUrl);
        let settings = readSettings(this.home);
        let pending = { pulls: [], switches: [], skipped: [] };
        let reclaimable = [];
        const errors = [];
        if (up) {
            try {
                const installed = await installedModels(this.ollamaUrl);
                settings = readSettings(this.home);
                pending = this.plan(settings, installed);
                reclaimable = this.reclaimable(settings, installed);
            } catch (err) {
                errors.push({ why: err instanceof OllamaError ? err.code : 'ollama_unreachable' });
            }
        }
        if (!up) errors.push({ why: 'ollama_unreachable' });
        const { maintenance } = this.stored();
        this.store({ checked_at: this.now().toISOString() });
        // The reasons of the last maintenance stay until the next one.
        const last = { at: this.stored().checked_at, errors: [...errors, ...(maintenance?.errors ?? [])] };
        return {
            enabled: settings.agents.autopilot?.updateModels !== false,
            ollama_up: up,
            progress,
            pending,
            last,
            reclaimable,
        };
    }

    busyReason() {
        if (this.agents.anyActive()) return 'an agent is working';
        if (this.setup.busy) return 'agent setup is downloading';
        if (this.progress.state === 'running') return 'models are being updated';
        return null;
    }

    // Starts the downloads and switches now; `reclaim` also removes the unused models this app
    // downloaded. Refused while an agent works: its model must not change under it.
    maintain({ reclaim = false } = {}) {
        const busy = this.busyReason();
        if (busy) throw new Refusal('models_busy', busy);
        this.progress = { ...idleProgress(), state: 'running', step: 'refreshing' };
        this.running = this.runMaintenance(reclaim).finally(() => {
            this.progress = idleProgress();
        });
        return { ...this.progress };
    }

    async runMaintenance(reclaim) {
        const errors = [];
        const changes = [];
        try {
            const settings = readSettings(this.home);
            const installed = await installedModels(this.ollamaUrl);
            const { pulls, switches } = this.plan(settings, installed);
            const failed = new Set();
            for (const pull of pulls) {
                this.progress = { state: 'running', step: 'pulling', model: pull.model, completedBytes: 0, totalBytes: 0 };
                try {
                    await pullModel(this.ollamaUrl, pull.model, ({ completed, total }) => {
                        this.progress = { ...this.progress, completedBytes: completed, totalBytes: total };
                    });
                    const now = await installedModels(this.ollamaUrl);
                    if (!now.some((m) => sameModel(m.name, pull.model))) throw new OllamaError('not_installed_after_pull', pull.model);
                    rememberDownloaded(this.home, pull.model);
                } catch (err) {
                    failed.add(pull.model);
                    errors.push({ why: err instanceof OllamaError ? err.code : 'pull_failed', model: pull.model });
                }
            }
            this.progress = { ...idleProgress(), state: 'running', step: 'refreshing' };
            if (this.agents.anyActive()) {
                errors.push({ why: 'agent_run_live' });
            } else {
                const fresh = readSettings(this.home);
                const batch = this.now().toISOString();
                for (const s of switches) {
                    if (failed.has(s.to) || fresh.agents.local[s.role] !== s.from) continue;
                    fresh.agents.local[s.role] = s.to;
                    changes.push({ ...s, at: batch });
                }
                if (changes.length) {
                    try {
                        writeSettings(this.home, fresh);
                    } catch {
                        errors.push({ why: 'settings_unwritable' });
                        changes.length = 0;
                    }
                }
            }
            if (reclaim) {
                for (const r of this.reclaimable(readSettings(this.home), await installedModels(this.ollamaUrl))) {
                    await deleteModel(this.ollamaUrl, r.model);
                    forgetDownloaded(this.home, r.model);
                }
            }
        } catch (err) {
            errors.push({ why: err instanceof OllamaError ? err.code : 'ollama_unreachable' });
        }
        const stored = this.stored();
        this.store({
            maintenance: { at: this.now().toISOString(), errors },
            changes: [...stored.changes, ...changes].slice(-CHANGES_KEPT),
        });
        this.log(`models maintained: ${changes.length} switched, ${errors.length} problem(s)`);
    }

    currency() {
        const { changes } = this.stored();
        const batch = changes.at(-1)?.at ?? null;
        return { changes, undoable: batch ? changes.filter((c) => c.at === batch && !c.undone) : [] };
    }

    // Puts back the roles of the last switch, where the role still has what the switch gave it.
    undo() {
        const busy = this.busyReason();
        if (busy) throw new Refusal('models_busy', busy);
        const { changes, undoable } = this.currency();
        if (undoable.length === 0) throw new Refusal('models_nothing_to_undo', 'no model switch to undo');
        const settings = readSettings(this.home);
        const restored = [];
        for (const c of undoable) {
            if (settings.agents.local[c.role] !== c.to) continue;
            settings.agents.local[c.role] = c.from;
            restored.push({ role: c.role, model: c.from });
        }
        writeSettings(this.home, settings);
        this.store({ changes: changes.map((c) => (undoable.includes(c) ? { ...c, undone: true } : c)) });
        return restored;
    }
}
