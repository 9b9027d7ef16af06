// A turn's run as its events tell it: the plan with each step's state, the closing note, the
// step being worked on, and the carry-on message for a change of course.

export const STEP_WORDS = { open: 'not started', doing: 'in progress', built: 'built, not saved yet', saved: 'saved' };
export const RUN_STATUSES = ['running', 'finished', 'stopped', 'failed'];
export const STOP_FAILED_NOTE = 'The stop request did not go through. It is still running.';
const ENDINGS = new Set(['finished', 'stopped', 'failed']);
const BEHIND = ' This list may be behind.';

export function foldEvents(events) {
  const plan = { ended: null, saved: false, steps: [] };
  const byId = new Map();
  const stepOf = (id) => byId.get(id);
  for (const event of [...events].sort((a, b) => a.seq - b.seq)) {
    const payload = event.payload ?? {};
    switch (event.type) {
      case 'plan_set':
        if (Array.isArray(payload.steps)) {
          plan.steps = payload.steps.map((s) => ({ id: s.id, text: String(s.text ?? ''), started: false, done: false, changes: 0 }));
          byId.clear();
          for (const step of plan.steps) byId.set(step.id, step);
        }
        break;
      case 'step_started':
        if (stepOf(payload.step)) stepOf(payload.step).started = true;
        break;
      case 'change_applied': {
        const step = stepOf(payload.step);
        if (step) Object.assign(step, { started: true, done: true, changes: step.changes + 1 });
        break;
      }
      case 'finished':
      case 'stopped':
        plan.ended = event.type;
        plan.saved = payload.pushed === true;
        break;
      case 'failed':
        plan.ended = 'failed';
        plan.saved = false;
        break;
      default:
    }
  }
  return plan;
}

export function runEnding(run, plan) {
  return ENDINGS.has(run.replyStatus) ? run.replyStatus : plan.ended;
}

export function stepStates(run, plan) {
  const ended = runEnding(run, plan);
  return plan.steps.map((step) => {
    let state = 'open';
    if (ended !== 'failed') {
      if (step.done) state = ended && (plan.saved || run.replySaved === true) ? 'saved' : 'built';
      else if (step.started && !ended) state = 'doing';
    }
    return { ...step, state, words: STEP_WORDS[state] };
  });
}

export function currentStepText(run, plan) {
  if (runEnding(run, plan)) return null;
  const steps = stepStates(run, plan);
  const doing = steps.filter((s) => s.state === 'doing').at(-1);
  return (doing ?? steps.find((s) => s.state === 'open'))?.text ?? null;
}

const changes = (n) => `${n} change${n === 1 ? '' : 's'}`;

export function closingNote(run, plan) {
  const suffix = run.incomplete ? BEHIND : '';
  const made = plan.steps.filter((s) => s.done).reduce((sum, s) => sum + Math.max(1, s.changes), 0);
  const applied = Number.isInteger(run.applied) ? run.applied : null;
  switch (runEnding(run, plan)) {
    case 'failed': {
      const lost = Number.isInteger(run.discarded) ? run.discarded : made;
      return (lost > 0 ? `It did not finish. ${lost} ${lost === 1 ? 'change was' : 'changes were'} lost.` : 'It did not finish. Nothing was changed.') + suffix;
    }
    case 'stopped':
      if (applied === null) return `Stopped.${suffix}`;
      return (applied === 0 ? 'Stopped. Nothing was changed.' : `Stopped. ${changes(applied)} kept.`) + suffix;
    case 'finished':
      if (!run.incomplete) return '';
      return (applied === null ? 'Finished.' : `Finished. ${changes(applied)} made.`) + suffix;
    default:
      return run.stopAsked ? `Stopping…${suffix}` : suffix.trim();
  }
}

export function carryOnMessage(run, plan) {
  const left = stepStates(run, plan).filter((s) => s.state === 'open' || s.state === 'doing');
  if (left.length === 0) return null;
  return ['Carry on with the rest of the plan, changed as I say below:', ...left.map((s, i) => `${i + 1}. ${s.text}`)].join('\n');
}
