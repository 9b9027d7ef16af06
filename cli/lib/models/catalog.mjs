// The model ladder: which models fit a machine, by its memory. The ladder is the one the front
// end publishes as "/desktop/model-catalog.json", so the page and the console never disagree.
import { readFileSync } from 'node:fs';
import { totalmem } from 'node:os';
import { Refusal } from '../refusal.mjs';

export const ROLES = ['coder', 'reasoner', 'fast'];

// Under the console root: the front end's build, which a bundle carries beside the console; in a
// source tree that has not built the front end yet, the file its build copies.
const CONSOLE_ROOT = new URL('../../../', import.meta.url);
export const CATALOG_PLACES = ['spa-dist/desktop/model-catalog.json', 'web/public/desktop/model-catalog.json'];

// The first catalogue found under `root`, or null.
export function readCatalog(root = CONSOLE_ROOT) {
    for (const place of CATALOG_PLACES) {
        let text;
        try {
            text = readFileSync(new URL(place, root), 'utf8');
        } catch (err) {
            if (err.code === 'ENOENT') continue;
            throw err;
        }
        const value = JSON.parse(text);
        if (!Array.isArray(value?.ladder) || value.ladder.length === 0) throw new Error(`${place} holds no ladder`);
        return value;
    }
    return null;
}

let loaded = null;

// Read once, when a model is first chosen; a console without it still serves everything else.
export function catalog() {
    loaded ??= readCatalog();
    if (loaded === null) {
        throw new Refusal('model_catalog_missing', `none of ${CATALOG_PLACES.join(', ')} is under the console's folder`);
    }
    return loaded;
}

// Memory in whole gigabytes as a buyer reads it: a "16 GB" machine reports a little less.
// DROVIK_MEMORY_GB stands in for the machine's memory (diagnostics and tests).
export function memoryGB(env = process.env) {
    const own = Number(env.DROVIK_MEMORY_GB);
    if (env.DROVIK_MEMORY_GB && Number.isFinite(own) && own >= 0) return own;
    return Math.round(totalmem() / 2 ** 30);
}

// The first rung whose floor the memory reaches; the ladder ends with a floor of 0.
export function rungFor(gb, ladder = catalog().ladder) {
    return ladder.find((rung) => gb >= rung.minGB) ?? ladder[ladder.length - 1];
}

// The local models of a rung, one per role that has one.
export function rungModels(rung) {
    return ROLES.map((role) => rung[role]).filter((m, i, all) => typeof m === 'string' && all.indexOf(m) === i);
}

// Where a model stands on the ladder: the highest floor of a rung that lists it, or -1.
export function ladderRank(model, ladder = catalog().ladder) {
    const rung = ladder.find((r) => ROLES.some((role) => r[role] === model));
    return rung ? rung.minGB : -1;
}
