// The user's decisions on held agent changes: what a decision must say to be taken, and the
// record of it, one JSON line each in the data home.
import { randomBytes } from 'node:crypto';
import { appendFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Refusal } from '../refusal.mjs';
import { ACTIONS, heldRefusals } from './holds.mjs';

const DECISIONS_FILE = 'decisions.jsonl';
const ACTOR_LIMIT = 120;

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

// The decision `asked` for, checked against the hold as it is now: it must be about the revision
// the user reviewed, name who decided, and take an action this hold allows with what that action
// needs. Gives { action, actor, reason, owner }.
export function checkDecision(held, asked) {
    if (asked.held_id !== held.held_id || asked.revision !== held.revision) {
        throw new Refusal('agent_hold_stale', `the hold is now ${held.held_id} revision ${held.revision}; review it again`);
    }
    const actor = trimmed(asked.actor);
    if (actor === '') throw new Refusal('decision_actor_missing', 'actor names who decided');
    if (!ACTIONS.includes(asked.action)) throw new Refusal('decision_action_unknown', `action must be one of ${ACTIONS.join(', ')}`);
    const reason = trimmed(asked.reason);
    const owner = trimmed(asked.owner);
    if (asked.action === 'dismiss_with_reason' && reason === '') throw new Refusal('dismissal_without_reason', 'a dismissal needs a reason');
    if (asked.action === 'delegate' && owner === '') throw new Refusal('delegate_without_owner', 'a delegation needs an owner');
    if (!held.allowed_actions.includes(asked.action)) {
        throw new Refusal('decision_action_refused', held.refused_actions[asked.action] ?? 'that action is not allowed on this hold');
    }
    return { action: asked.action, actor: actor.slice(0, ACTOR_LIMIT), reason, owner };
}

// Writes down a checked decision on the hold of `run`, with the options the page offered when
// it sent them (`pathway`), and gives the record.
export function recordDecision(home, run, held, decision, pathway) {
    const record = {
        hold_decision_id: `hd_${randomBytes(8).toString('hex')}`,
        run_id: run.run_id,
        held_id: held.held_id,
        repo: run.repo,
        held_kind: held.kind,
        refusal: heldRefusals(held)[0],
        ...decision,
        ...(pathway && typeof pathway === 'object' ? { pathway } : {}),
        at: new Date().toISOString(),
    };
    try {
        appendFileSync(join(home, DECISIONS_FILE), `${JSON.stringify(record)}\n`, { mode: 0o600 });
    } catch (err) {
        throw new Refusal('decision_not_recorded', `the decision could not be written (${err.code ?? err.message})`);
    }
    return record;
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
