// Local agent runs from the terminal conversation: each message starts a run in the folder of
// the conversation's repository, and the run's events come back as lines of the conversation.
import { onScopeDispose, ref, watch } from 'vue';
import { localRecord } from '../console/local-record.js';
import { activityStore } from './activity-store.js';
import {
  CHOOSE_FOLDER, DECIDE_ACTION, RUNNING_NOTICE, SET_UP_AGENTS, createRunFollower, readRepoFolders, rememberRepoFolder, startLocalRun, startRefusalNotice,
} from './local-run.js';
import { openPathways } from './pathways-overlay.js';

export const NO_FOLDER = 'Nothing ran: choose the folder the agent should work in.';

// `add(role, text, extra)` adds a conversation line; `pickFolder()` gives a path or null.
export function useLocalRuns({ add, request, pickFolder, storage, repository, win = globalThis.window, openSetup = () => {} }) {
  const turn = ref('idle');
  let stop = null;

  const available = () => Boolean(localRecord(win)?.port);

  function actionFor(label, message, hold) {
    if (label === CHOOSE_FOLDER) return { label, run: () => chooseAndRun(message) };
    if (label === DECIDE_ACTION) return { label, run: () => openPathways(hold ?? null) };
    if (label === SET_UP_AGENTS) return { label, run: openSetup };
    return null;
  }

  function follow(runId, message) {
    stop?.();
    const store = activityStore();
    store.subscribe();
    const follower = createRunFollower(runId, {
      tool: (text) => add('tool', text),
      answer: (text) => add('agent', text),
      notice: ({ text, action, hold }) => add('notice', text, { action: action ? actionFor(action, message, hold) : null }),
      turn: (state) => (turn.value = state),
    });
    const unwatch = watch(store.events, (events) => follower.follow(events) || stop?.(), { immediate: true });
    stop = () => {
      unwatch();
      store.unsubscribe();
      stop = null;
    };
  }

  async function runIn(folder, message) {
    turn.value = 'busy';
    const started = await startLocalRun(request, folder, message);
    if (started.refusal !== undefined) {
      const notice = startRefusalNotice(started.refusal);
      add('notice', notice.text, { action: notice.action ? actionFor(notice.action, message) : null });
      turn.value = 'unreachable';
      return;
    }
    add('notice', RUNNING_NOTICE);
    follow(started.runId, message);
  }

  async function chooseAndRun(message) {
    const folder = await pickFolder();
    if (!folder) {
      add('notice', NO_FOLDER, { action: { label: CHOOSE_FOLDER, run: () => chooseAndRun(message) } });
      return;
    }
    rememberRepoFolder(storage, repository(), folder);
    await runIn(folder, message);
  }

  // Gives false when runs cannot start here (no console), so the caller keeps the message only.
  function run(message) {
    if (!available()) return false;
    const folder = readRepoFolders(storage)[repository()];
    if (folder) runIn(folder, message);
    else chooseAndRun(message);
    return true;
  }

  onScopeDispose(() => stop?.());
  return { run, turn };
}
