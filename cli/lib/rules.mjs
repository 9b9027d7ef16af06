// The rule packs the gate scans against. Each pack is a JSON file: the built-in one in
// "packs/" beside the console, and any a deployment adds in the data home's "packs/" folder.
// Each rule matches one line at a time. Bump a pack's `version` and `compiled_at` whenever one
// of its rules changes.
//
// A rule: `id`, `refusal`, `severity`, `summary`, `remediation`, `pattern` and `flags` (see
// patterns.mjs), and optionally:
// - `files` {pattern, flags}: the rule looks only at files whose path fits;
// - `unless` {pattern, flags}: a match whose value fits is not a finding;
// - `ignore_placeholders` true: a match whose value fits the pack's `placeholders`
//   {pattern, flags} is not a finding either.
// A match's value is what its group named "value" took, else the whole match.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PatternError, compilePattern } from './patterns.mjs';
import { dataHome } from './store.mjs';

export const BUILT_IN_PACK_FILE = fileURLToPath(new URL('../packs/corvantine-core.json', import.meta.url));
const PACK_FOLDER = 'packs';
const PACK_FILE_LIMIT = 1024 * 1024;
const ID_FORM = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const VERSION_FORM = /^[0-9A-Za-z][0-9A-Za-z.+-]{0,31}$/;
const FLAGS_FORM = /^[imsu]*$/;
const SEVERITIES = new Set(['critical', 'high', 'medium', 'low']);

// Findings of these severities block; the others are reported and let through.
export const BLOCKING_SEVERITIES = new Set(['critical', 'high']);

class PackError extends Error {}

const text = (value, what, limit = 400) => {
    if (typeof value !== 'string' || value.trim() === '' || value.length > limit) {
        throw new PackError(`${what} must be a non-empty text`);
    }
    return value;
};

function matcher(source, flags, what, options) {
    if (typeof flags !== 'string' || !FLAGS_FORM.test(flags)) throw new PackError(`${what} has unusable flags`);
    try {
        return compilePattern(text(source, `${what} pattern`, 2000), flags, options);
    } catch (err) {
        if (err instanceof PatternError) throw new PackError(`${what} has a pattern that ${err.message}`);
        throw err;
    }
}

// An optional {pattern, flags} member, as a matcher, or null when absent.
function optionalMatcher(member, what) {
    if (member === undefined) return null;
    if (!member || typeof member !== 'object') throw new PackError(`${what} must be an object with a pattern`);
    return matcher(member.pattern, member.flags ?? '', what).re;
}

function compileRule(rule, index, placeholders) {
    if (!rule || typeof rule !== 'object') throw new PackError(`rule ${index} is not an object`);
    const id = text(rule.id, `rule ${index} id`, 100);
    if (!SEVERITIES.has(rule.severity)) throw new PackError(`rule ${id} has an unknown severity`);
    const flags = rule.flags ?? '';
    const { re, lookbehind, anchored } = matcher(rule.pattern, flags, `rule ${id}`);
    if (rule.ignore_placeholders !== undefined && typeof rule.ignore_placeholders !== 'boolean') {
        throw new PackError(`rule ${id} ignore_placeholders must be true or false`);
    }
    if (rule.ignore_placeholders && placeholders === null) throw new PackError(`rule ${id} ignores placeholders, but the pack names none`);
    return {
        id,
        refusal: text(rule.refusal, `rule ${id} refusal`, 100),
        severity: rule.severity,
        summary: text(rule.summary, `rule ${id} summary`),
        remediation: text(rule.remediation, `rule ${id} remediation`),
        pattern: re,
        valued: 'value' in re.namedGroups(),
        // The same pattern over several lines at once, its anchors holding at every line; none
        // for a lookbehind, which could see the line before.
        anywhere: lookbehind ? null : anchored && !flags.includes('m') ? matcher(rule.pattern, flags, `rule ${id}`, { multiline: true }).re : re,
        files: optionalMatcher(rule.files, `rule ${id} files`),
        unless: optionalMatcher(rule.unless, `rule ${id} unless`),
        placeholders: rule.ignore_placeholders ? placeholders : null,
    };
}

// A pack from its parsed JSON: { id, version, compiled_at, rules, definition } with compiled
// rules; `definition` is the JSON again, for a scanning thread to compile its own.
export function packFromDefinition(value) {
    if (!value || typeof value !== 'object' || Array.isArray(value)) throw new PackError('not an object');
    if (typeof value.id !== 'string' || !ID_FORM.test(value.id)) throw new PackError('id is malformed');
    if (typeof value.version !== 'string' || !VERSION_FORM.test(value.version)) throw new PackError('version is malformed');
    if (typeof value.compiled_at !== 'string' || Number.isNaN(Date.parse(value.compiled_at))) {
        throw new PackError('compiled_at is not a date');
    }
    if (!Array.isArray(value.rules) || value.rules.length === 0) throw new PackError('rules must be a non-empty list');
    const placeholders = optionalMatcher(value.placeholders, 'placeholders');
    return {
        id: value.id,
        version: value.version,
        compiled_at: value.compiled_at,
        rules: value.rules.map((rule, index) => compileRule(rule, index, placeholders)),
        definition: value,
    };
}

// A pack from a file's text.
export function parsePack(source) {
    let value;
    try {
        value = JSON.parse(source);
    } catch {
        throw new PackError('not JSON');
    }
    return packFromDefinition(value);
}

function readPackFile(file) {
    const source = readFileSync(file, 'utf8');
    if (source.length > PACK_FILE_LIMIT) throw new PackError('larger than 1 MiB');
    return parsePack(source);
}

const builtIn = readPackFile(BUILT_IN_PACK_FILE);
export const PACK = { id: builtIn.id, version: builtIn.version, compiled_at: builtIn.compiled_at };
export const RULES = builtIn.rules;

// The built-in pack, then the data home's packs in name order. A pack that cannot be read, or
// repeats an id already loaded, is left out and named in `problems` ("pack_unreadable: …").
export function loadPacks(home) {
    const packs = [builtIn];
    const problems = [];
    const folder = join(home, PACK_FOLDER);
    let names = [];
    try {
        names = readdirSync(folder).filter((n) => n.endsWith('.json')).sort();
    } catch (err) {
        if (err.code !== 'ENOENT') problems.push(`pack_unreadable: ${folder} (${err.code ?? err.message})`);
    }
    for (const name of names) {
        try {
            const pack = readPackFile(join(folder, name));
            if (packs.some((p) => p.id === pack.id)) throw new PackError(`a pack with id ${pack.id} is already loaded`);
            packs.push(pack);
        } catch (err) {
            problems.push(`pack_unreadable: ${name} (${err instanceof PackError ? err.message : err.code ?? err.message})`);
        }
    }
    return { packs, problems };
}

let active = null;

// Loads the packs the scans use from this data home, once per process; gives the problems.
export function usePacks(home) {
    const loaded = loadPacks(home);
    active = loaded.packs;
    return loaded.problems;
}

export function activePacks() {
    if (active === null) usePacks(dataHome(process.env));
    return active;
}

// A scanning thread takes the packs this one loaded, as they were read, never the files again.
export const activeDefinitions = () => activePacks().map((p) => p.definition);

export function useDefinitions(definitions) {
    const same = (definition) => JSON.stringify(definition) === JSON.stringify(builtIn.definition);
    active = definitions.map((definition) => (same(definition) ? builtIn : packFromDefinition(definition)));
}

export const activeRules = () => activePacks().flatMap((p) => p.rules);

const describePack = (p) => ({ id: p.id, version: p.version, compiled_at: p.compiled_at, rules: p.rules.length });

// The health answer's `pack`: the built-in pack's own record, with `packs` listing every pack
// when more than one is loaded.
export function packSummary(packs = activePacks()) {
    const summary = describePack(packs[0]);
    return packs.length > 1 ? { ...summary, packs: packs.map(describePack) } : summary;
}
