// The model ladder: which models fit a machine, by its memory. The console carries its own copy
// of the catalogue the front end publishes; a test keeps the two equal.
import { readFileSync } from 'node:fs';
import { totalmem } from 'node:os';

export const ROLES = ['coder', 'reasoner', 'fast'];
const CATALOG = JSON.parse(readFileSync(new URL('./model-catalog.json', import.meta.url), 'utf8'));

export const catalog = () => CATALOG;

// Memory in whole gigabytes as a buyer reads it: a "16 GB" machine reports a little less.
// DROVIK_MEMORY_GB stands in for the machine's memory (diagnostics and tests).
export function memoryGB(env = process.env) {
    const own = Number(env.DROVIK_MEMORY_GB);
    if (env.DROVIK_MEMORY_GB && Number.isFinite(own) && own >= 0) return own;
    return Math.round(totalmem() / 2 ** 30);
}

// The first rung whose floor the memory reaches; the ladder ends with a floor of 0.
export function rungFor(gb, ladder = CATALOG.ladder) {
    return ladder.find((rung) => gb >= rung.minGB) ?? ladder[ladder.length - 1];
}

// The local models of a rung, one per role that has one.
export function rungModels(rung) {
    return ROLES.map((role) => rung[role]).filter((m, i, all) => typeof m === 'string' && all.indexOf(m) === i);
}

// Where a model stands on the ladder: the highest floor of a rung that lists it, or -1.
export function ladderRank(model, ladder = CATALOG.ladder) {
    const rung = ladder.find((r) => ROLES.some((role) => r[role] === model));
    return rung ? rung.minGB : -1;
}
