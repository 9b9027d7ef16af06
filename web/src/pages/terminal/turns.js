// Turns sent to a building session's agent: the run each one starts, its answer in the
// conversation it was sent from, and a change of course while a run goes on: the run is stopped,
// then the message goes out with the rest of its plan.
import { UNDISPLAYABLE_DRAFT, displayItems } from './drafts/display-items.js';
import { proposalItems, verdictCard } from './drafts/verdicts.js';
import { carryOnMessage, foldEvents } from './progress/run-progress.js';
import { createRunFollower, statusOf } from './progress/run-progress-follow.js';

export const CHANGE_COURSE_NOTE = 'The run stops first; then this goes to the agent with the rest of its plan.';

// What is known when the turn's request failed: refused outright (nothing ran), or no answer
// (the run may go on all the same).
export const refusedNote = (code) => `The request was refused (${code}). Nothing ran.`;
export const unansweredNote = (code, seen) =>
  seen
    ? `The turn's answer did not come back (${code}). Its run goes on above and can be stopped there.`
    : `The turn's answer did not come back (${code}). If its run started, it shows above and can be stopped there; nothing of it has been seen yet.`;

// A 4xx answer means the service read the request and refused it; a timeout may still have run.
const refusedOutright = (error) => {
  const status = statusOf(error);
  return Number.isInteger(status) && status >= 400 && status < 500 && status !== 408;
};

// The items an answer adds, each read on its own: one that cannot be read is a notice.
function answerItems(answer) {
  const pieces = [
    () => displayItems(answer.items),
    () => (typeof answer.reply?.content === 'string' && answer.reply.content.trim() ? [{ kind: 'agent', text: answer.reply.content }] : []),
    () => (answer.verdict ? [{ kind: 'gate', card: verdictCard(answer.verdict), taken: null, recheck: null }] : []),
    () => proposalItems(answer.proposals, answer.unrecorded_proposals),
  ];
  return pieces.flatMap((piece) => {
    try {
      return piece();
    } catch {
      return [{ kind: 'notice', text: UNDISPLAYABLE_DRAFT }];
    }
  });
}

// `onAnswer(conv, answer)`: what else follows an answer (the session's new head, say).
export function createTurns({ api, conversations, makeState, errorText, onAnswer = () => {} }) {
  const runs = createRunFollower({
    request: api,
    makeState,
    // A run whose turn got no answer ends only here; one that got an answer ends in `send`.
    onSettle: (run) => {
      if (run.requestFailed) sendQueued(run);
    },
  });

  // The run a message would change the course of: the conversation's latest one still going.
  function activeRun(conv) {
    const item = conv.items.value.findLast((entry) => entry.kind === 'run');
    const run = item?.run;
    return run && run.following && run.status === 'running' && !run.returned ? run : null;
  }

  async function send(conv, text) {
    const run = runs.start({ conversation: conv.key });
    const card = conversations.add(conv, 'run', { run });
    let answer = null;
    let failure = null;
    try {
      answer = await api('/api/terminal/turns', { method: 'POST', body: { sessionId: conv.sessionId, runId: run.id, text } });
    } catch (error) {
      failure = error;
    }
    if (failure && refusedOutright(failure)) {
      runs.forget(run.id);
      conversations.remove(conv, card);
      conversations.add(conv, 'notice', { text: refusedNote(errorText(failure)) });
      sendQueued(run);
      return;
    }
    await runs.answered(run.id, answer);
    if (!answer) {
      conversations.add(conv, 'notice', { text: unansweredNote(errorText(failure), run.seen) });
      return;
    }
    // A turn answered without a run (a verdict that held it) shows no empty plan.
    if (run.events.length === 0 && !answer.run) conversations.remove(conv, card);
    conversations.addAll(conv, answerItems(answer));
    onAnswer(conv, answer);
    sendQueued(run);
  }

  function sendQueued(run) {
    const conv = conversations.conversation(run.conversation);
    if (conv.queuedBehind !== run) return;
    const typed = conv.queued;
    conv.queued = null;
    conv.queuedBehind = null;
    const carryOn = carryOnMessage(run, foldEvents(run.events));
    send(conv, carryOn ? `${carryOn}\n\n${typed}` : typed);
  }

  // A message while a run goes on changes its course; messages sent while it stops go together.
  function changeCourse(conv, run, text) {
    conv.queued = conv.queued ? `${conv.queued}\n\n${text}` : text;
    if (conv.queuedBehind !== run) {
      conv.queuedBehind = run;
      conversations.add(conv, 'notice', { text: CHANGE_COURSE_NOTE });
    }
    runs.stop(run.id);
  }

  function dispatch(conv, text) {
    const run = activeRun(conv);
    if (run) changeCourse(conv, run, text);
    else send(conv, text);
  }

  return { dispatch, activeRun, runs };
}
