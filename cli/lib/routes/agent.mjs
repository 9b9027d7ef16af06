// "/api/drovik/…": the agent event stream, local agent runs, their holds and decisions.
import { realpathSync } from 'node:fs';
import { decisionsFor } from '../agent/decisions.mjs';
import { checkFolder } from '../agent/folder.mjs';
import { HttpRefusal, readJson, requireObject, sendJson } from '../http.mjs';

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
    if (problem) throw new HttpRefusal(...FOLDER_REFUSALS[problem], detail);
    return real;
}

export async function startRun(ctx, req, res) {
    const body = requireObject(await readJson(req));
    const run = ctx.agents.start(runFolder(ctx, body.repo), body.message);
    sendJson(res, 202, { ok: true, run_id: run.run_id });
}

function findRun(ctx, runId) {
    const run = ctx.agents.get(runId);
    if (run === null) throw new HttpRefusal(404, 'agent_run_not_found', 'no run with that id since the console started');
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
    await ctx.agents.stop(run);
    const { run_id, status, refusal } = run;
    sendJson(res, 200, { ok: true, run: { run_id, status, refusal } });
}

export async function decide(ctx, req, res, { params }) {
    const run = findRun(ctx, params.run);
    const { hold_decision_id, run_id, held_id, action } = ctx.agents.decide(run, requireObject(await readJson(req)));
    sendJson(res, 200, { ok: true, hold_decision_id, run_id, held_id, action });
}

export function listDecisions(ctx, req, res, { query }) {
    const path = new URLSearchParams(query).get('path');
    if (!path) throw new HttpRefusal(400, 'decisions_path_missing', 'path names the repository folder');
    let repo;
    try {
        repo = realpathSync(path);
    } catch {
        repo = path;
    }
    sendJson(res, 200, { ok: true, decisions: decisionsFor(ctx.home, repo) });
}

export const ROUTES = [
    { method: 'GET', pattern: '/api/drovik/agent/stream', handler: stream, open: true },
    { method: 'GET', pattern: '/api/drovik/agent/streams', handler: streams },
    { method: 'POST', pattern: '/api/drovik/agent/runs', handler: startRun },
    { method: 'GET', pattern: '/api/drovik/agent/runs/:run', handler: getRun },
    { method: 'GET', pattern: '/api/drovik/agent/runs/:run/held', handler: getHeld },
    { method: 'POST', pattern: '/api/drovik/agent/runs/:run/decision', handler: decide },
    { method: 'POST', pattern: '/api/drovik/agent/runs/:run/stop', handler: stopRun },
    { method: 'GET', pattern: '/api/drovik/decisions', handler: listDecisions },
];
