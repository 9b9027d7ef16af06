// The agent setup job: wait for the model server the shell started, pick the models this
// machine's memory carries from the ladder, pull the missing ones with byte progress, and
// fill the roles the user has not chosen.
import { readSettings, writeSettings } from '../settings.mjs';
import { ROLES, memoryGB, rungFor, rungModels } from './catalog.mjs';
import { OllamaError, installedModels, ollamaUp, pullModel, sameModel } from './ollama.mjs';
import { rememberDownloaded } from './downloaded.mjs';

export const OLLAMA_DOWNLOAD_URL = 'https://ollama.com/download';
const WAIT_FOR_OLLAMA_MS = 15_000;
const WAIT_STEP_MS = 500;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idle = () => ({ state: 'idle', model: null, completedBytes: 0, totalBytes: 0, needs: null, downloadUrl: null, error: null });

export class SetupJob {
    constructor({ home, ollamaUrl, env = process.env, log = () => {} }) {
        this.home = home;
        this.ollamaUrl = ollamaUrl;
        this.env = env;
        this.log = log;
        this.state = idle();
        this.running = null;
    }

    get busy() {
        return this.state.state === 'installing_ollama' || this.state.state === 'pulling';
    }

    snapshot() {
        return { ...this.state };
    }

    start() {
        if (this.busy) return this.snapshot();
        this.state = { ...idle(), state: 'installing_ollama' };
        this.running = this.run().then(
            () => {},
            (err) => this.fail(err),
        );
        return this.snapshot();
    }

    fail(err) {
        const missing = err instanceof OllamaError && err.code === 'ollama_missing';
        this.state = {
            ...idle(),
            state: 'error',
            needs: missing ? 'ollama' : null,
            downloadUrl: missing ? OLLAMA_DOWNLOAD_URL : null,
            error: err instanceof OllamaError ? err.message : `setup_failed: ${err.message}`,
        };
        this.log(`agent setup stopped: ${this.state.error}`);
    }

    async waitForOllama() {
        if (!this.ollamaUrl) throw new OllamaError('ollama_missing', 'no model server was given to the console');
        const deadline = Date.now() + WAIT_FOR_OLLAMA_MS;
        while (!(await ollamaUp(this.ollamaUrl))) {
            if (Date.now() >= deadline) throw new OllamaError('ollama_missing', 'the model server did not answer');
            await sleep(WAIT_STEP_MS);
        }
    }

    async run() {
        await this.waitForOllama();
        const rung = rungFor(memoryGB(this.env));
        const wanted = rungModels(rung);
        const have = (await installedModels(this.ollamaUrl)).map((m) => m.name);
        for (const model of wanted) {
            if (have.some((name) => sameModel(name, model))) continue;
            this.state = { ...idle(), state: 'pulling', model };
            await pullModel(this.ollamaUrl, model, ({ completed, total }) => {
                this.state = { ...this.state, completedBytes: completed, totalBytes: total };
            });
            const now = (await installedModels(this.ollamaUrl)).map((m) => m.name);
            if (!now.some((name) => sameModel(name, model))) throw new OllamaError('not_installed_after_pull', `${model} was not there after its download`);
            rememberDownloaded(this.home, model);
        }
        const settings = readSettings(this.home);
        for (const role of ROLES) {
            if (settings.agents.local[role] === null && typeof rung[role] === 'string') settings.agents.local[role] = rung[role];
        }
        writeSettings(this.home, settings);
        this.state = { ...idle(), state: 'ready' };
        this.log(`agent setup ready: ${wanted.join(', ')}`);
    }
}
