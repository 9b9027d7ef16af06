// Local agent runs from the terminal: each conversation on this computer is a folder remembered
// under a name; a message there starts a run in that folder, and the run's lines and state go to
// that conversation, whichever one the page shows meanwhile.
import { computed, onScopeDispose, reactive, ref, shallowReactive, watch } from 'vue';
import { localRecord, onLocalReady } from '../console/local-record.js';
import { activityStore } from './activity-store.js';
import {
  CHOOSE_FOLDER, DECIDE_ACTION, NO_FOLDER, RUNNING_NOTICE, SET_UP_AGENTS, createRunFollower, folderName, readRepoFolders,
  rememberRepoFolder, startLocalRun, startRefusalNotice,
} from './local-run.js';
import { openPathways } from './pathways-overlay.js';

// `pickFolder()` gives a path or null.
export function useLocalRuns({ request, pickFolder, storage, win = globalThis.window, openSetup = () => {} }) {
  const available = ref(Boolean(localRecord(win)?.port));
  const stopReady = win ? onLocalReady(win, (record) => (available.value = Boolean(record?.port))) : null;
  // Read again whenever this page changes them.
  const changes = ref(0);
  const folders = computed(() => {
    void changes.value;
    return readRepoFolders(storage);
  });
  // The latest run of each conversation, by its name.
  const latest = shallowReactive(new Map());
  const following = new Set();

  function remember(name, path) {
    rememberRepoFolder(storage, name, path);
    changes.value += 1;
  }

  async function chooseFolder() {
    const path = await pickFolder();
    if (!path) return null;
    const name = folderName(readRepoFolders(storage), path);
    remember(name, path);
    return name;
  }

  // Points the conversation `name` at another folder; gives the folder, or null when none was
  // picked.
  async function changeFolder(name) {
    const path = await pickFolder();
    if (path) remember(name, path);
    return path ?? null;
  }

  function lastFolder() {
    return Object.keys(readRepoFolders(storage)).at(-1) ?? null;
  }

  function actionFor(label, record, message, sink, hold) {
    if (label === CHOOSE_FOLDER) return { label, run: async () => (await changeFolder(record.name)) && run(record.name, message, sink) };
    if (label === DECIDE_ACTION) return { label, run: () => openPathways(hold ?? null) };
    if (label === SET_UP_AGENTS) return { label, run: openSetup };
    return null;
  }

  function follow(record, message, sink) {
    const store = activityStore();
    store.subscribe();
    const follower = createRunFollower(record.runId, {
      tool: (text) => sink.add('local-tool', { text }),
      answer: (text) => sink.add('agent', { text }),
      notice: ({ text, action, hold }) => sink.add('notice', { text, action: action ? actionFor(action, record, message, sink, hold) : null }),
      turn: (state) => (record.state = state),
    });
    let unwatch = () => {};
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      unwatch();
      store.unsubscribe();
      following.delete(stop);
    };
    following.add(stop);
    unwatch = watch(store.events, (events) => follower.follow(events) || stop(), { immediate: true });
    // A run already over when first followed stopped before its watch existed.
    if (stopped) unwatch();
  }

  async function start(record, message, sink) {
    const started = await startLocalRun(request, record.folder, message);
    if (started.refusal !== undefined) {
      const notice = startRefusalNotice(started.refusal);
      record.state = 'refused';
      sink.add('notice', { text: notice.text, folder: record.folder, action: notice.action ? actionFor(notice.action, record, message, sink) : null });
      return;
    }
    record.runId = started.runId;
    record.state = 'busy';
    sink.add('notice', { text: RUNNING_NOTICE, localRun: record });
    follow(record, message, sink);
  }

  // Starts `message` in the folder of the conversation `name`; what the run says goes to
  // `sink.add(kind, fields)`.
  function run(name, message, sink) {
    const folder = readRepoFolders(storage)[name];
    if (!folder) {
      sink.add('notice', { text: NO_FOLDER, action: { label: CHOOSE_FOLDER, run: async () => (await changeFolder(name)) && run(name, message, sink) } });
      return;
    }
    remember(name, folder);
    const record = reactive({ name, folder, runId: null, state: 'starting' });
    latest.set(name, record);
    start(record, message, sink);
  }

  onScopeDispose(() => {
    for (const stop of [...following]) stop();
    stopReady?.();
  });
  return { available, folders, latest, lastFolder, chooseFolder, changeFolder, run };
}
