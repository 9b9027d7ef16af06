// Held changes: what the gate stopped, and which decisions the user may take on it.
import { randomBytes } from 'node:crypto';
import { normalize, resolve } from 'node:path';
import { isBlocking } from '../gate.mjs';
import { scanOffThread } from '../scanner.mjs';
import { classifyCommand } from './commands.mjs';
import { runsLaterReason } from './protected.mjs';
import { fileState } from './workspace.mjs';

export const ACTIONS = ['fix_now', 'delegate', 'dismiss_with_reason', 'escalate_attorney'];
const EVIDENCE_PER_FINDING = 10;

// One finding per rule, with every place it matched as evidence. The built-in pack carries
// no attorney sign-off, so its findings are never presented as legal authority.
function groupFindings(matches) {
    const byRule = new Map();
    for (const m of matches) {
        let finding = byRule.get(m.rule_id);
        if (!finding) {
            finding = {
                rule_id: m.rule_id,
                refusal: m.refusal,
                severity: m.severity,
                summary: m.summary,
                remediation: m.remediation,
                provenance: 'attorney_pending',
                evidence: [],
            };
            byRule.set(m.rule_id, finding);
        }
        if (finding.evidence.length < EVIDENCE_PER_FINDING) {
            finding.evidence.push({ path: m.path, line: m.line, excerpt: m.excerpt });
        }
    }
    return [...byRule.values()];
}

// A critical finding (a leaked key, say) cannot be waved through with a reason; nor can a
// command that has no sandbox to run in.
function decisionRules(findings) {
    const critical = findings.find((f) => f.severity === 'critical');
    const why = critical?.rule_id === SANDBOX_RULE
        ? 'The command sandbox cannot start on this computer, so the command cannot run.'
        : 'A critical finding cannot be dismissed; fix it or escalate it.';
    return {
        allowed_actions: critical ? ACTIONS.filter((a) => a !== 'dismiss_with_reason') : ACTIONS,
        refused_actions: critical ? { dismiss_with_reason: why } : {},
        recommended_action: findings.length > 0 ? 'fix_now' : 'dismiss_with_reason',
    };
}

const SANDBOX_RULE = 'sandbox.unavailable';

function sandboxFinding(problem) {
    return {
        rule_id: SANDBOX_RULE,
        refusal: 'sandbox_unavailable',
        severity: 'critical',
        summary: `Nothing can run: ${problem}.`,
        remediation: 'Install bubblewrap and allow unprivileged user namespaces, then ask again.',
        provenance: 'attorney_pending',
        evidence: [],
    };
}

// A write to what runs later outside the sandbox (an editor's tasks, a hooks folder, .envrc)
// waits for the user whatever it holds.
function runsLaterFinding(path, why) {
    return {
        rule_id: 'path.runs_outside_sandbox',
        refusal: 'write_runs_outside_sandbox',
        severity: 'high',
        summary: `${path} is run later outside the sandbox (${why}).`,
        remediation: 'Read the whole file before letting it through; it runs with your rights.',
        provenance: 'attorney_pending',
        evidence: [],
    };
}

// What every held record starts with: its id, its first revision, and the run and folder it is in.
const newHeld = (run, kind) => ({ held_id: `held_${randomBytes(8).toString('hex')}`, revision: 1, run_id: run.run_id, repo: run.repo, kind });

// Where a held write's folders were when it was last shown; kept off the record the page reads.
const chains = new WeakMap();

// Gives the held record of a write `run` proposes, or null when the gate lets it through. The
// last argument is the file as it is now (`fileState`).
export async function holdWrite(run, path, content, { existed, before, chain }, signal) {
    const matches = await scanOffThread(path, content, signal);
    const why = runsLaterReason(normalize(path));
    if (!matches.some(isBlocking) && why === null) return null;
    const findings = [...(why === null ? [] : [runsLaterFinding(path, why)]), ...groupFindings(matches)];
    const held = {
        ...newHeld(run, 'write'),
        path,
        content,
        file_existed: existed,
        ...(before === null ? {} : { before }),
        findings,
        ...decisionRules(findings),
    };
    chains.set(held, chain);
    return held;
}

// Gives the held record of a command `run` proposes, or null when it may run as it is: only
// read-only commands without blocking findings run without the user, and only in a sandbox
// (`sandboxProblem` says why there is none).
export async function holdCommand(run, command, sandboxProblem = null, signal) {
    const { commandClass, causes } = classifyCommand(command);
    const matches = await scanOffThread('(command)', command, signal);
    if (commandClass === 'read_only' && !matches.some(isBlocking) && sandboxProblem === null) return null;
    const findings = [...(sandboxProblem === null ? [] : [sandboxFinding(sandboxProblem)]), ...groupFindings(matches)];
    return {
        ...newHeld(run, 'command'),
        command,
        command_class: commandClass,
        command_causes: causes,
        findings,
        ...decisionRules(findings),
    };
}

// A held write shows the file as it was when the user looks; when the file or the folders on its
// way have changed since (a folder swapped for a link, say), the hold takes the new state and a
// new revision, so a decision on the old one is refused.
export function refreshHold(held, repo) {
    if (held.kind !== 'write') return false;
    const { existed, before, chain } = fileState(repo, resolve(repo, held.path));
    if (existed === held.file_existed && (before ?? null) === (held.before ?? null) && chain === chains.get(held)) return false;
    chains.set(held, chain);
    held.file_existed = existed;
    if (before === null) delete held.before;
    else held.before = before;
    held.revision += 1;
    return true;
}

// The codes that name why something was held: its findings' refusals, else its causes.
export function heldRefusals(held) {
    const refusals = held.findings.map((f) => f.refusal);
    if (refusals.length > 0) return [...new Set(refusals)];
    const causes = held.command_causes ?? [];
    return causes.length > 0 ? causes.map((c) => `command_${c}`) : ['command_unrecognised'];
}
