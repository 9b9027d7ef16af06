// "/api/drovik/models/…" and "/api/drovik/night/…": keeping models current, their scores, and
// the overnight job queue.
import { checkFolder } from '../agent/folder.mjs';
import { HttpRefusal, readBody, readJson, requireObject, sendJson } from '../http.mjs';
import { installedModels } from '../models/ollama.mjs';

// An optional JSON body: none at all is an empty object.
async function optionalBody(req) {
    const raw = await readBody(req, 64 * 1024);
    if (raw.length === 0) return {};
    try {
        return requireObject(JSON.parse(raw.toString('utf8')));
    } catch (err) {
        if (err instanceof HttpRefusal) throw err;
        throw new HttpRefusal(400, 'body_not_json', 'the request body is not valid JSON');
    }
}

export async function modelsStatus(ctx, req, res) {
    sendJson(res, 200, { ok: true, ...(await ctx.models.status()) });
}

// The models the model server holds, for the page's choice of a role's model: the console reaches
// the server whoever started it, where the server's origin rule may keep the page out.
export async function installed(ctx, req, res) {
    req.resume();
    if (!ctx.ollamaUrl) throw new HttpRefusal(503, 'ollama_unreachable', 'no model server was given to the console');
    let models;
    try {
        models = await installedModels(ctx.ollamaUrl);
    } catch (err) {
        throw new HttpRefusal(503, 'ollama_unreachable', err.detail ?? err.message);
    }
    sendJson(res, 200, { ok: true, models });
}

export async function maintain(ctx, req, res) {
    const body = await optionalBody(req);
    const progress = ctx.models.maintain({ reclaim: body.reclaim === true });
    sendJson(res, 202, { ok: true, progress });
}

export function currency(ctx, req, res) {
    sendJson(res, 200, { ok: true, ...ctx.models.currency() });
}

export function undoCurrency(ctx, req, res) {
    req.resume();
    sendJson(res, 200, { ok: true, restored: ctx.models.undo() });
}

export function scores(ctx, req, res) {
    sendJson(res, 200, { ok: true, scores: ctx.scores.all(), evaluating: ctx.scores.evaluating });
}

export async function evaluate(ctx, req, res) {
    const body = requireObject(await readJson(req));
    sendJson(res, 202, { ok: true, evaluating: await ctx.scores.evaluate(body.model) });
}

const FOLDER_REFUSALS = {
    not_absolute: [400, 'night_job_missing_repo'],
    missing: [404, 'night_job_target_not_a_directory'],
    not_a_folder: [400, 'night_job_target_not_a_directory'],
    refused: [403, 'night_job_repo_refused'],
};

function nightRepo(ctx, repo) {
    const { real, problem, detail } = checkFolder(repo, { dataHome: ctx.home });
    if (problem) throw new HttpRefusal(...FOLDER_REFUSALS[problem], detail);
    return real;
}

export function listJobs(ctx, req, res) {
    ctx.night.tick();
    sendJson(res, 200, { ok: true, night: ctx.night.record(), jobs: ctx.night.jobs });
}

export async function addJob(ctx, req, res) {
    const body = requireObject(await readJson(req));
    const job = ctx.night.add(nightRepo(ctx, body.repo), body.message);
    sendJson(res, 201, { ok: true, job, night: ctx.night.record() });
}

export function cancelJob(ctx, req, res, { params }) {
    req.resume();
    sendJson(res, 200, { ok: true, job: ctx.night.cancel(params.job), night: ctx.night.record() });
}

export const ROUTES = [
    { method: 'GET', pattern: '/api/drovik/models/status', handler: modelsStatus },
    { method: 'GET', pattern: '/api/drovik/models/installed', handler: installed },
    { method: 'POST', pattern: '/api/drovik/models/maintain', handler: maintain },
    { method: 'GET', pattern: '/api/drovik/models/currency', handler: currency },
    { method: 'POST', pattern: '/api/drovik/models/currency/undo', handler: undoCurrency },
    { method: 'GET', pattern: '/api/drovik/models/scores', handler: scores },
    { method: 'POST', pattern: '/api/drovik/models/evaluate', handler: evaluate },
    { method: 'GET', pattern: '/api/drovik/night/jobs', handler: listJobs },
    { method: 'POST', pattern: '/api/drovik/night/jobs', handler: addJob },
    { method: 'POST', pattern: '/api/drovik/night/jobs/:job/cancel', handler: cancelJob },
];
