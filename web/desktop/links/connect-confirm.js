import { reactive } from 'vue';
import { platformText } from '@/platform-words.js';
import { failureReason, hostName } from './sign-in-handshake.js';

export const CONNECT_PENDING_EVENT = 'corvantine-connect-pending';
export const CONNECTED_EVENT = 'corvantine-connected';
export const LOCAL_READY_EVENT = 'corvantine-local-ready';
const PENDING_PATH = '/api/app/connection/pending';

// A connect link whose key would replace the one this Mac is linked with waits in the console
// until the user answers here; the key itself never comes to the page. The question is asked
// again whenever the shell says a link waits and whenever the console is (again) ready.
export function createConnectConfirm({ win, request }) {
  const state = reactive({ pending: null, answering: null, error: '' });

  async function check() {
    let answer;
    try {
      answer = await request(PENDING_PATH);
    } catch {
      return;
    }
    const pending = answer?.ok === true ? answer.pending : null;
    if (pending && typeof pending.host === 'string') {
      state.pending = { host: pending.host, workspace: typeof pending.workspace === 'string' && pending.workspace ? pending.workspace : null };
    } else {
      state.pending = null;
    }
  }

  // "replace" links the waiting key, "keep" drops it.
  async function answer(choice) {
    if (!state.pending || state.answering) return;
    state.answering = choice;
    state.error = '';
    try {
      await request(PENDING_PATH, { method: 'POST', body: { answer: choice } });
      state.pending = null;
      if (choice === 'replace') win.dispatchEvent(new CustomEvent(CONNECTED_EVENT));
    } catch (error) {
      const reason = failureReason(error);
      if (reason === 'connection_nothing_pending') state.pending = null;
      else state.error = reason;
    } finally {
      state.answering = null;
    }
  }

  win.addEventListener(CONNECT_PENDING_EVENT, check);
  win.addEventListener(LOCAL_READY_EVENT, check);
  return {
    state,
    check,
    answer,
    dispose() {
      win.removeEventListener(CONNECT_PENDING_EVENT, check);
      win.removeEventListener(LOCAL_READY_EVENT, check);
    },
  };
}

// What the question says, in this platform's words.
export function connectConfirmTexts(pending, error = '') {
  return {
    heading: platformText('Replace the key that links this Mac?'),
    lede: pending.workspace
      ? platformText(`A link asks to link this Mac to the workspace “${pending.workspace}” with a new key.`)
      : platformText('A link asks to link this Mac with a new key. The service did not say which workspace the key belongs to.'),
    caution: platformText('Only agree if you asked for this in your browser. Until you agree, this Mac stays linked as it is.'),
    host: hostName(pending.host),
    error: error ? `The key was not replaced (${error}). Open the link again to try once more.` : '',
  };
}
