// The user's decisions on held agent changes, one JSON line each in the data home.
import { appendFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const DECISIONS_FILE = 'decisions.jsonl';

export function recordDecision(home, decision) {
    appendFileSync(join(home, DECISIONS_FILE), `${JSON.stringify(decision)}\n`, { mode: 0o600 });
}

export function decisionsFor(home, repo) {
    let raw;
    try {
        raw = readFileSync(join(home, DECISIONS_FILE), 'utf8');
    } catch (err) {
        if (err.code === 'ENOENT') return [];
        throw err;
    }
    const decisions = [];
    for (const line of raw.split('\n')) {
        try {
            const decision = JSON.parse(line);
            if (decision?.repo === repo) decisions.push(decision);
        } catch {
            // A line cut short by a crash is skipped; the others still count.
        }
    }
    return decisions;
}
