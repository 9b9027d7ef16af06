// "/api/drovik/…": the agent event stream, local agent runs, their holds and decisions.
import { randomBytes } from 'node:crypto';
import { realpathSync } from 'node:fs';
import { decisionsFor, recordDecision } from '../agent/decisions.mjs';
import { checkFolder } from '../agent/folder.mjs';
import { ACTIONS, heldRefusals } from '../agent/holds.mjs';
import { Refusal, readJson, requireObject, sendJson } from '../http.mjs';

const MESSAGE_LIMIT = 20_000;
const ACTOR_LIMIT = 120;

export function stream(ctx, req, res) {
    ctx.hub.attach(req, res, ctx.agents.pendingHolds());
}

// How many pages follow the stream right now.
export function streams(ctx, req, res) {
    sendJson(res, 200, { ok: true, open: ctx.hub.openStreams });
}

const FOLDER_REFUSALS = {
    not_absolute: [400, 'agent_missing_repo'],
    missing: [404, 'agent_missing_repo'],
    not_a_folder: [400, 'agent_target_not_a_directory'],
    refused: [403, 'agent_repo_refused'],
};

// The folder as the run will know it: absolute, existing, links resolved, one that may be worked in.
function runFolder(ctx, repo) {
    const { real, problem, detail } = checkFolder(repo, { dataHome: ctx.home });
    if (problem) throw new Refusal(...FOLDER_REFUSALS[problem], detail);
    return real;
}

export async function startRun(ctx, req, res) {
    const body = requireObject(await readJson(req));
    const repo = runFolder(ctx, body.repo);
    if (typeof body.message !== 'string' || body.message.trim() === '' || body.message.length > MESSAGE_LIMIT) {
        throw new Refusal(400, 'agent_missing_message', `message must be a text of 1 to ${MESSAGE_LIMIT} characters`);
    }
    const busy = ctx.agents.activeIn(repo);
    if (busy !== null) throw new Refusal(409, 'agent_run_in_progress', `run ${busy} is still working in that folder`);
    const run = ctx.agents.start(repo, body.message);
    sendJson(res, 202, { ok: true, run_id: run.run_id });
}

function findRun(ctx, runId) {
    const run = ctx.agents.get(runId);
    if (run === null) throw new Refusal(404, 'agent_run_not_found', 'no run with that id since the console started');
    return run;
}

export function getRun(ctx, req, res, { params }) {
    const { run_id, repo, status, step, started_at, finished_at, refusal } = findRun(ctx, params.run);
    sendJson(res, 200, { ok: true, run: { run_id, repo, status, step, started_at, finished_at, refusal } });
}

export function getHeld(ctx, req, res, { params }) {
    const run = findRun(ctx, params.run);
    ctx.agents.refresh(run);
    sendJson(res, 200, { ok: true, held: run.held });
}

// Stops a run at the user's word; answers once it has finished.
export async function stopRun(ctx, req, res, { params }) {
    const run = findRun(ctx, params.run);
    if (!(await ctx.agents.stop(run))) throw new Refusal(409, 'agent_run_not_running', `the run already ${run.status === 'done' ? 'finished' : 'stopped'}`);
    const { run_id, status, refusal } = run;
    sendJson(res, 200, { ok: true, run: { run_id, status, refusal } });
}

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

function validDecision(body, held) {
    const actor = trimmed(body.actor);
    if (actor === '') throw new Refusal(400, 'decision_actor_missing', 'actor names who decided');
    if (!ACTIONS.includes(body.action)) throw new Refusal(400, 'decision_action_unknown', `action must be one of ${ACTIONS.join(', ')}`);
    const reason = trimmed(body.reason);
    const owner = trimmed(body.owner);
    if (body.action === 'dismiss_with_reason' && reason === '') throw new Refusal(400, 'dismissal_without_reason', 'a dismissal needs a reason');
    if (body.action === 'delegate' && owner === '') throw new Refusal(400, 'delegate_without_owner', 'a delegation needs an owner');
    if (!held.allowed_actions.includes(body.action)) {
        throw new Refusal(409, 'decision_action_refused', held.refused_actions[body.action] ?? 'that action is not allowed on this hold');
    }
    return { action: body.action, actor: actor.slice(0, ACTOR_LIMIT), reason, owner };
}

export async function decide(ctx, req, res, { params }) {
    const run = findRun(ctx, params.run);
    const body = requireObject(await readJson(req));
    const held = run.held;
    if (held === null) throw new Refusal(409, 'agent_run_not_held', 'the run is not waiting on a decision');
    // The decision must be about the content the user reviewed.
    ctx.agents.refresh(run);
    if (body.held_id !== held.held_id || body.revision !== held.revision) {
        throw new Refusal(409, 'agent_hold_stale', `the hold is now ${held.held_id} revision ${held.revision}; review it again`);
    }
    const decision = validDecision(body, held);
    const record = {
        hold_decision_id: `hd_${randomBytes(8).toString('hex')}`,
        run_id: run.run_id,
        held_id: held.held_id,
        repo: run.repo,
        held_kind: held.kind,
        refusal: heldRefusals(held)[0],
        ...decision,
        ...(body.pathway && typeof body.pathway === 'object' ? { pathway: body.pathway } : {}),
        at: new Date().toISOString(),
    };
    try {
        recordDecision(ctx.home, record);
    } catch (err) {
        throw new Refusal(500, 'decision_not_recorded', `the decision could not be written (${err.code ?? err.message})`);
    }
    ctx.agents.resume(run, decision);
    sendJson(res, 200, { ok: true, hold_decision_id: record.hold_decision_id, run_id: run.run_id, held_id: held.held_id, action: decision.action });
}

export function listDecisions(ctx, req, res, { query }) {
    const path = new URLSearchParams(query).get('path');
    if (!path) throw new Refusal(400, 'decisions_path_missing', 'path names the repository folder');
    let repo;
    try {
        repo = realpathSync(path);
    } catch {
        repo = path;
    }
    sendJson(res, 200, { ok: true, decisions: decisionsFor(ctx.home, repo) });
}
