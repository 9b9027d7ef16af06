// The fake model server's installed models, kept as manifest files under a state folder the way
// Ollama keeps them ("manifests/registry.ollama.ai/<namespace>/<model>/<tag>"), so that a
// relaunch on the same folder sees what an earlier run pulled. Without a folder they live in
// memory.
const { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } = require('node:fs');
const { join } = require('node:path');

const REGISTRY_HOST = 'registry.ollama.ai';

// Ollama's name grammar: an optional namespace, a model and an optional tag ("latest" when absent).
const NAME_FORM = /^(?:([a-z0-9][a-z0-9._-]{0,79})\/)?([a-z0-9][a-z0-9._-]{0,79})(?::([a-z0-9_][a-z0-9._-]{0,127}))?$/i;

function parseName(text) {
    if (typeof text !== 'string') return null;
    const match = NAME_FORM.exec(text.trim());
    if (!match) return null;
    const [, namespace, model, tag = 'latest'] = match;
    const shown = namespace ? `${namespace}/${model}:${tag}` : `${model}:${tag}`;
    return { namespace: namespace ?? 'library', model, tag, name: shown.toLowerCase() };
}

class ModelStore {
    constructor(folder) {
        this.folder = folder || null;
        this.memory = new Map();
    }

    manifestDir() {
        return join(this.folder, 'manifests', REGISTRY_HOST);
    }

    // name -> { size, digest, modified_at }
    all() {
        if (!this.folder) return new Map(this.memory);
        const found = new Map();
        const root = this.manifestDir();
        const list = (dir) => {
            try {
                return readdirSync(dir).sort();
            } catch {
                return [];
            }
        };
        for (const namespace of list(root)) {
            for (const model of list(join(root, namespace))) {
                for (const tag of list(join(root, namespace, model))) {
                    const file = join(root, namespace, model, tag);
                    try {
                        const manifest = JSON.parse(readFileSync(file, 'utf8'));
                        const name = namespace === 'library' ? `${model}:${tag}` : `${namespace}/${model}:${tag}`;
                        found.set(name, {
                            size: manifest.size,
                            digest: manifest.digest,
                            modified_at: statSync(file).mtime.toISOString(),
                        });
                    } catch {
                        // A half-written manifest is not a model.
                    }
                }
            }
        }
        return found;
    }

    has(parsed) {
        return this.all().has(parsed.name);
    }

    add(parsed, size, digest) {
        const record = { size, digest, modified_at: new Date().toISOString() };
        if (!this.folder) {
            this.memory.set(parsed.name, record);
            return;
        }
        const dir = join(this.manifestDir(), parsed.namespace, parsed.model);
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, parsed.tag), JSON.stringify({ size, digest }));
    }

    remove(parsed) {
        if (!this.has(parsed)) return false;
        if (!this.folder) return this.memory.delete(parsed.name);
        rmSync(join(this.manifestDir(), parsed.namespace, parsed.model, parsed.tag), { force: true });
        return true;
    }
}

module.exports = { ModelStore, parseName };
