// Local agent runs: the model proposes writes and commands one step at a time, the gate lets
// them through or holds them, and a held run waits for the user's decision.
import { randomBytes } from 'node:crypto';
import { isBlocking } from '../gate.mjs';
import { Refusal } from '../refusal.mjs';
import { scanOffThread } from '../scanner.mjs';
import { sandboxPlan } from './commands.mjs';
import { checkDecision, recordDecision } from './decisions.mjs';
import { heldRefusals, holdCommand, holdWrite, refreshHold } from './holds.mjs';
import { chat, pickModel } from './model.mjs';
import { runSandboxed, sandboxProblem } from './sandbox.mjs';
import { PathMoved, diffCounts, fileState, pathInside, writeInside } from './workspace.mjs';

const STEP_LIMIT = 24;
const MESSAGE_LIMIT = 20_000;

const SYSTEM_PROMPT = `You are a coding agent working in one folder on the user's computer.
Answer every message with exactly one JSON object and nothing else, one of:
{"action":"write","path":"<path relative to the folder>","content":"<the whole new file text>"}
{"action":"command","command":"<one shell command, run in the folder>"}
{"action":"final","text":"<your answer to the user>"}
Every write and command is checked first; some wait for the user's decision. You are told what happened after each step.`;

function parseAction(reply) {
    let value;
    try {
        value = JSON.parse(reply);
    } catch {
        return null;
    }
    const ok =
        (value?.action === 'write' && typeof value.path === 'string' && typeof value.content === 'string') ||
        (value?.action === 'command' && typeof value.command === 'string' && value.command.trim() !== '') ||
        (value?.action === 'final' && typeof value.text === 'string');
    return ok ? value : null;
}

export class AgentRuns {
    // `home`: the data home, where decisions are recorded.
    constructor({ hub, ollamaUrl, home }) {
        this.hub = hub;
        this.ollamaUrl = ollamaUrl;
        this.home = home;
        this.runs = new Map();
        this.busyRepos = new Map();
    }

    activeIn(repo) {
        return this.busyRepos.get(repo) ?? null;
    }

    // Whether any run is working (or waiting on a decision) in any folder.
    anyActive() {
        return this.busyRepos.size > 0;
    }

    // Starts a run in `repo`, a folder that may be worked in (`checkFolder`): one at a time per folder.
    start(repo, message) {
        if (typeof message !== 'string' || message.trim() === '' || message.length > MESSAGE_LIMIT) {
            throw new Refusal('agent_missing_message', `message must be a text of 1 to ${MESSAGE_LIMIT} characters`);
        }
        const busy = this.activeIn(repo);
        if (busy !== null) throw new Refusal('agent_run_in_progress', `run ${busy} is still working in that folder`);
        const run = {
            run_id: `run_${randomBytes(8).toString('hex')}`,
            repo,
            message,
            status: 'running',
            step: 0,
            started_at: new Date().toISOString(),
            finished_at: null,
            refusal: null,
            held: null,
            heldEvent: null,
            waiter: null,
            // Stopping aborts whatever the run waits on: the model, a command, a decision.
            stopper: new AbortController(),
            ended: null,
        };
        this.runs.set(run.run_id, run);
        this.busyRepos.set(repo, run.run_id);
        this.hub.publish({ type: 'run_started', run_id: run.run_id, repo });
        run.ended = this.drive(run).then(
            () => this.finish(run, null),
            (err) => this.finish(run, run.stopper.signal.aborted ? run.stopper.signal.reason : err instanceof Refusal ? err : new Refusal('agent_error', err.message)),
        );
        return run;
    }

    get(runId) {
        return this.runs.get(runId) ?? null;
    }

    // The "run_held" events of every run still waiting, as a newly connected page must see them.
    pendingHolds() {
        return [...this.runs.values()].filter((run) => run.heldEvent !== null).map((run) => ({ ...run.heldEvent, restored: true }));
    }

    // Brings a held write up to date with the file on disk; a change is announced.
    refresh(run) {
        const held = run.held;
        if (held === null || !refreshHold(held, run.repo)) return;
        run.heldEvent = { ...run.heldEvent, revision: held.revision };
        this.hub.publish({ type: 'run_hold_updated', run_id: run.run_id, held_id: held.held_id, revision: held.revision, step: run.step, path: held.path, refusals: heldRefusals(held) });
    }

    // Takes the user's decision on what the run waits on (`asked`: held_id, revision, action,
    // actor, reason, owner, pathway), records it and hands it to the run. Gives the record.
    decide(run, asked) {
        const held = run.held;
        if (held === null) throw new Refusal('agent_run_not_held', 'the run is not waiting on a decision');
        // The decision must be about the content the user reviewed.
        this.refresh(run);
        const decision = checkDecision(held, asked);
        const record = recordDecision(this.home, run, held, decision, asked.pathway);
        const waiter = run.waiter;
        run.waiter = null;
        waiter(decision);
        return record;
    }

    // Stops a run that is still going and resolves once it has finished: its command's processes
    // are killed, its hold is dropped and the stream says it stopped.
    async stop(run) {
        if (run.finished_at !== null) throw new Refusal('agent_run_not_running', `the run already ${run.status === 'done' ? 'finished' : 'stopped'}`);
        // No decision can reach the run any more.
        run.held = null;
        run.waiter = null;
        run.stopper.abort(new Refusal('agent_run_aborted', 'stopped by the user'));
        await run.ended;
    }

    finish(run, error) {
        run.status = error ? 'stopped' : 'done';
        run.finished_at = new Date().toISOString();
        run.held = null;
        run.heldEvent = null;
        run.waiter = null;
        this.busyRepos.delete(run.repo);
        run.refusal = error?.code ?? null;
        // A stop the user asked for is not an error of the run.
        if (error && error.code !== 'agent_run_aborted') {
            this.hub.publish({ type: 'agent_error', run_id: run.run_id, refusal: error.code, detail: error.detail });
        }
        this.hub.publish({ type: 'run_finished', run_id: run.run_id, ok: !error, ...(error ? { refusal: error.code } : {}) });
    }

    async drive(run) {
        const planRefusals = [...new Set((await scanOffThread('(request)', run.message, run.stopper.signal)).filter(isBlocking).map((f) => f.refusal))];
        if (planRefusals.length > 0) {
            this.hub.publish({ type: 'plan_blocked', run_id: run.run_id, refusal: 'agent_plan_blocked', gate: { refusals: planRefusals } });
            throw new Refusal('agent_plan_blocked', 'the request itself holds what the gate blocks; it was not sent to the model');
        }
        const model = await pickModel(this.ollamaUrl);
        const messages = [
            { role: 'system', content: SYSTEM_PROMPT },
            { role: 'user', content: run.message },
        ];
        const { signal } = run.stopper;
        for (run.step = 1; run.step <= STEP_LIMIT; run.step++) {
            signal.throwIfAborted();
            const reply = await chat(this.ollamaUrl, model, messages, signal);
            messages.push({ role: 'assistant', content: reply });
            const action = parseAction(reply);
            if (action === null) {
                messages.push({ role: 'user', content: 'That was not one of the JSON objects described. Answer with exactly one.' });
            } else if (action.action === 'final') {
                this.hub.publish({ type: 'final_response', run_id: run.run_id, step: run.step, text: action.text });
                return;
            } else {
                const outcome = action.action === 'write' ? await this.write(run, action) : await this.command(run, action.command);
                messages.push({ role: 'user', content: outcome });
            }
        }
        throw new Refusal('agent_step_limit_reached', `the run took more than ${STEP_LIMIT} steps`);
    }

    async write(run, { path, content }) {
        const target = pathInside(run.repo, path);
        if (target === null) {
            this.hub.publish({ type: 'write_blocked', run_id: run.run_id, step: run.step, path, gate: { refusals: ['path_outside_repository'] } });
            return `Refused: ${path} is outside the folder. Write only inside it.`;
        }
        const held = await holdWrite(run, path, content, fileState(run.repo, target), run.stopper.signal);
        if (held !== null) {
            const decision = await this.hold(run, held);
            if (decision.action !== 'dismiss_with_reason') return this.notApplied(held, decision);
        }
        // The file as it is now: a dismissed hold was refreshed up to the decision.
        const { before } = fileState(run.repo, target);
        try {
            writeInside(run.repo, target, content);
        } catch (err) {
            if (err instanceof PathMoved) {
                this.hub.publish({ type: 'write_blocked', run_id: run.run_id, step: run.step, path, gate: { refusals: ['path_outside_repository'] } });
                return `Refused: the way to ${path} goes through a link or a file (${err.message}). Nothing was written; write files by their own path.`;
            }
            return `The write to ${path} failed (${err.code ?? err.message}).`;
        }
        this.hub.publish({ type: 'write_applied', run_id: run.run_id, step: run.step, path, diff: diffCounts(before, content) });
        return `Wrote ${path}.`;
    }

    async command(run, command) {
        const { signal } = run.stopper;
        const held = await holdCommand(run, command, await sandboxProblem(run.repo), signal);
        signal.throwIfAborted();
        if (held !== null) {
            const decision = await this.hold(run, held);
            if (decision.action !== 'dismiss_with_reason') return this.notApplied(held, decision);
        }
        const result = await runSandboxed(run.repo, sandboxPlan(command), { signal });
        signal.throwIfAborted();
        if (result.refused) {
            this.hub.publish({ type: 'command_blocked', run_id: run.run_id, step: run.step, command, refusal: 'sandbox_unavailable', detail: result.refused, gate: { refusals: ['sandbox_unavailable'] } });
            return `The command was not run: ${result.refused}.`;
        }
        const removed = result.removed.length > 0 ? { removed: result.removed } : {};
        this.hub.publish({ type: 'command_ran', run_id: run.run_id, step: run.step, command, exit_code: result.exitCode, ...removed });
        const note = result.removed.length > 0 ? `\nRemoved, because they would run outside the sandbox: ${result.removed.join(', ')}.` : '';
        return `The command exited with status ${result.exitCode}. Output:\n${result.output}${note}`;
    }

    notApplied(held, decision) {
        const what = held.kind === 'write' ? `The write to ${held.path}` : 'The command';
        const findings = held.findings.map((f) => `${f.refusal}: ${f.summary} ${f.remediation}`).join('\n');
        switch (decision.action) {
            case 'fix_now':
                return `${what} was not applied. Fix these findings and propose it again:\n${findings || heldRefusals(held).join(', ')}`;
            case 'delegate':
                return `${what} was not applied; the user handed it to ${decision.owner}. Go on without it.`;
            default:
                return `${what} was not applied; the user escalated it to counsel. Go on without it.`;
        }
    }

    hold(run, held) {
        run.status = 'held';
        run.held = held;
        run.heldEvent = this.hub.publish({
            type: 'run_held',
            run_id: run.run_id,
            repo: run.repo,
            held_id: held.held_id,
            revision: held.revision,
            step: run.step,
            kind: held.kind,
            ...(held.kind === 'write' ? { path: held.path } : { command: held.command, command_class: held.command_class, command_causes: held.command_causes }),
            refusals: heldRefusals(held),
            recommended_action: held.recommended_action,
            restored: false,
        });
        return new Promise((resolve, reject) => {
            const { signal } = run.stopper;
            const stopped = () => reject(signal.reason);
            signal.addEventListener('abort', stopped, { once: true });
            run.waiter = (decision) => {
                signal.removeEventListener('abort', stopped);
                run.status = 'running';
                run.held = null;
                run.heldEvent = null;
                this.hub.publish({ type: 'run_resumed', run_id: run.run_id, held_id: held.held_id, step: run.step, action: decision.action });
                resolve(decision);
            };
        });
    }
}
