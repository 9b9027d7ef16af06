// Local agent runs: the model proposes writes and commands one step at a time, the gate lets
// them through or holds them, and a held run waits for the user's decision.
import { randomBytes } from 'node:crypto';
import { heldRefusals, holdCommand, holdWrite } from './holds.mjs';
import { RunError, chat, pickModel } from './model.mjs';
import { currentText, diffCounts, pathInside, runCommand, writeInside } from './workspace.mjs';

const STEP_LIMIT = 24;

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
    constructor({ hub, ollamaUrl }) {
        this.hub = hub;
        this.ollamaUrl = ollamaUrl;
        this.runs = new Map();
        this.busyRepos = new Map();
    }

    activeIn(repo) {
        return this.busyRepos.get(repo) ?? null;
    }

    start(repo, message) {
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
            waiter: null,
        };
        this.runs.set(run.run_id, run);
        this.busyRepos.set(repo, run.run_id);
        this.hub.publish({ type: 'run_started', run_id: run.run_id, repo });
        this.drive(run).then(
            () => this.finish(run, null),
            (err) => this.finish(run, err instanceof RunError ? err : new RunError('agent_error', err.message)),
        );
        return run;
    }

    get(runId) {
        return this.runs.get(runId) ?? null;
    }

    // Hands the decision to the waiting run. The caller has validated and recorded it.
    resume(run, decision) {
        const waiter = run.waiter;
        run.waiter = null;
        waiter(decision);
    }

    finish(run, error) {
        run.status = error ? 'stopped' : 'done';
        run.finished_at = new Date().toISOString();
        run.held = null;
        this.busyRepos.delete(run.repo);
        if (error) {
            run.refusal = error.refusal;
            this.hub.publish({ type: 'agent_error', run_id: run.run_id, refusal: error.refusal, detail: error.detail });
        }
        this.hub.publish({ type: 'run_finished', run_id: run.run_id, ok: !error, ...(error ? { refusal: error.refusal } : {}) });
    }

    async drive(run) {
        const model = await pickModel(this.ollamaUrl);
        const messages = [
            { role: 'system', content: SYSTEM_PROMPT },
            { role: 'user', content: run.message },
        ];
        for (run.step = 1; run.step <= STEP_LIMIT; run.step++) {
            const reply = await chat(this.ollamaUrl, model, messages);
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
        throw new RunError('agent_step_limit_reached', `the run took more than ${STEP_LIMIT} steps`);
    }

    async write(run, { path, content }) {
        const target = pathInside(run.repo, path);
        if (target === null) return `Refused: ${path} is outside the folder. Write only inside it.`;
        const current = currentText(target);
        const held = holdWrite(run.run_id, path, content, current);
        if (held !== null) {
            const decision = await this.hold(run, held);
            if (decision.action !== 'dismiss_with_reason') return this.notApplied(held, decision);
        }
        writeInside(target, content);
        this.hub.publish({ type: 'write_applied', run_id: run.run_id, step: run.step, path, diff: diffCounts(current.before, content) });
        return `Wrote ${path}.`;
    }

    async command(run, command) {
        const held = holdCommand(run.run_id, command);
        if (held !== null) {
            const decision = await this.hold(run, held);
            if (decision.action !== 'dismiss_with_reason') return this.notApplied(held, decision);
        }
        const { exitCode, output } = await runCommand(run.repo, command);
        this.hub.publish({ type: 'command_ran', run_id: run.run_id, step: run.step, command, exit_code: exitCode });
        return `The command exited with status ${exitCode}. Output:\n${output}`;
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
        this.hub.publish({
            type: 'run_held',
            run_id: run.run_id,
            held_id: held.held_id,
            step: run.step,
            kind: held.kind,
            ...(held.kind === 'write' ? { path: held.path } : { command: held.command, command_class: held.command_class, command_causes: held.command_causes }),
            refusals: heldRefusals(held),
            recommended_action: held.recommended_action,
            restored: false,
        });
        return new Promise((resolve) => {
            run.waiter = (decision) => {
                run.status = 'running';
                run.held = null;
                this.hub.publish({ type: 'run_resumed', run_id: run.run_id, held_id: held.held_id, step: run.step, action: decision.action });
                resolve(decision);
            };
        });
    }
}
