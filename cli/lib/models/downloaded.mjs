// The models this app downloaded itself ("models-downloaded.json"): only these may ever be
// offered for removal; models the user pulled by hand are never touched.
import { join } from 'node:path';
import { readJsonFile, writePrivateJson } from '../store.mjs';

const FILE = 'models-downloaded.json';

export function downloadedModels(home) {
    const value = readJsonFile(join(home, FILE), []);
    return Array.isArray(value) ? value.filter((m) => typeof m?.model === 'string') : [];
}

export function rememberDownloaded(home, model) {
    const list = downloadedModels(home).filter((m) => m.model !== model);
    writePrivateJson(join(home, FILE), [...list, { model, at: new Date().toISOString() }]);
}

export function forgetDownloaded(home, model) {
    writePrivateJson(join(home, FILE), downloadedModels(home).filter((m) => m.model !== model));
}
