// A local agent run started from the terminal conversation: starting it, following its events
// and turning its refusals into notices.
import { readJson, writeItem } from '@/page-storage.js';
import { platformText } from '@/platform-words.js';

export const REPO_FOLDERS_KEY = 'corvantine:repo-folders:v1';
export const RUNNING_NOTICE = platformText('Running on this Mac. Every change is checked on this Mac before it is written, and anything that needs you is held.');
export const HELD_NOTICE = platformText('Held on this Mac until you decide. Open Pathways to see why.');
export const DECIDE_ACTION = 'Decide in Pathways';
export const CHOOSE_FOLDER = 'Choose the folder';
export const NO_FOLDER = 'Nothing ran: choose the folder the agent should work in.';
// A local run's state as its conversation shows it.
export const LOCAL_RUN_STATES = {
  starting: { tone: 'working', words: 'starting' },
  busy: { tone: 'working', words: 'working' },
  held: { tone: 'attention', words: 'waiting on you' },
  done: { tone: 'ok', words: 'finished' },
  unreachable: { tone: 'danger', words: 'did not finish' },
  refused: { tone: 'muted', words: 'nothing ran' },
};
export const SET_UP_AGENTS = platformText('Set up agents on this Mac');

const START_REFUSALS = {
  agent_target_not_a_directory: ['Nothing ran: that folder is not on this Mac any more.', CHOOSE_FOLDER],
  agent_missing_repo: ['Nothing ran: that folder is not on this Mac any more.', CHOOSE_FOLDER],
  agent_repo_refused: ['Nothing ran: agents work only in a project’s own folder, not in your home, a system folder or the app’s own data.', CHOOSE_FOLDER],
  agent_run_in_progress: ['Nothing ran: this Mac is already working in that folder. Wait for it to finish, or stop it from Agents.', null],
  sidecar_unreachable: ['Nothing ran: the app’s local service did not answer. Quit and reopen Corvantine, then try again.', null],
};
const START_OTHER = 'Nothing ran: this Mac could not start the work. Try again in a moment.';

const FINISH_REFUSALS = {
  agent_run_aborted: ['Stopped on this Mac. Anything already written stays written.', null],
  agent_step_limit_reached: ['This Mac stopped before it finished: the request took more steps than one turn allows. Ask for a smaller piece.', null],
  agent_ollama_unreachable: ['This Mac’s models did not answer: Ollama is not running.', SET_UP_AGENTS],
  agent_no_local_model: ['This Mac has no model that can do this yet.', SET_UP_AGENTS],
  agent_model_call_failed: ['The model on this Mac stopped answering before the work was done. Try again.', null],
  planner_model_call_failed: ['The model on this Mac stopped answering before the work was done. Try again.', null],
};
const FINISH_OTHER = 'This Mac did not finish the work. Try again, or ask for a smaller piece.';

function notice(table, other, code) {
  const [text, action] = table[code] ?? [other, null];
  return { text: platformText(text), action };
}

export const startRefusalNotice = (code) => notice(START_REFUSALS, START_OTHER, code);
export const finishRefusalNotice = (code) => notice(FINISH_REFUSALS, FINISH_OTHER, code);

// The repository folders remembered on this computer: name → absolute folder path, the folder
// used last at the end.
export function readRepoFolders(storage) {
  const value = readJson(storage, REPO_FOLDERS_KEY);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter(([, path]) => typeof path === 'string' && path.startsWith('/')));
}

// Remembers `path` under `repository` as the folder used last.
export function rememberRepoFolder(storage, repository, path) {
  if (typeof path !== 'string' || !path.startsWith('/')) return;
  const others = Object.entries(readRepoFolders(storage)).filter(([name]) => name !== repository);
  const folders = Object.fromEntries([...others, [repository, path]]);
  // Where storage refuses, the folder is used this time and asked for again next time.
  writeItem(storage, REPO_FOLDERS_KEY, JSON.stringify(folders));
}

// The name a picked folder is remembered under: the name it has already, else its last segment,
// numbered when another folder has that name.
export function folderName(folders, path) {
  const known = Object.entries(folders).find(([, folder]) => folder === path);
  if (known) return known[0];
  const base = path.split('/').filter(Boolean).at(-1) ?? 'folder';
  let name = base;
  for (let n = 2; Object.hasOwn(folders, name); n += 1) name = `${base} (${n})`;
  return name;
}

// Starts a run. Gives { runId } or { refusal } (a code, possibly empty).
export async function startLocalRun(request, repo, message) {
  try {
    const answer = await request('/api/drovik/agent/runs', { method: 'POST', body: { repo, message } });
    const runId = typeof answer?.run_id === 'string' && answer.run_id !== '' ? answer.run_id : null;
    return runId === null ? { refusal: '' } : { runId };
  } catch (error) {
    const refusal = error?.data?.refusal;
    return { refusal: typeof refusal === 'string' ? refusal : '' };
  }
}

const STOP_REFUSALS = {
  agent_run_not_running: 'This run had already ended.',
  agent_run_not_found: 'This run is gone; the agent may have restarted',
};
export const STOP_FAILED = 'The run could not be stopped. Try again in a moment.';

// Asks the console to stop a run; it answers once the run has ended. Gives null when it has
// stopped, else the sentence that says why not.
export async function stopLocalRun(request, runId) {
  try {
    await request(`/api/drovik/agent/runs/${encodeURIComponent(runId)}/stop`, { method: 'POST' });
    return null;
  } catch (error) {
    return STOP_REFUSALS[error?.data?.refusal] ?? STOP_FAILED;
  }
}

const followKey = (event) => [event.type, event.at, event.step, event.path, event.held_id].map((v) => (v === undefined || v === null ? '' : String(v))).join('|');

// Follows one run's events; each is handled once. `sink` receives what the conversation shows:
// tool(text), answer(text), notice({text, action}), turn(state) with state busy, held, done or
// unreachable. Gives true while the run goes on.
export function createRunFollower(runId, sink) {
  const handled = new Set();
  let ended = false;
  return {
    get ended() {
      return ended;
    },
    follow(events) {
      for (const event of events) {
        if (ended) break;
        if (event?.run_id !== runId) continue;
        const key = followKey(event);
        if (handled.has(key)) continue;
        handled.add(key);
        if (event.type === 'write_applied' && typeof event.path === 'string' && event.path !== '') {
          sink.tool(platformText(`Wrote ${event.path} on this Mac`));
        } else if (event.type === 'final_response' && typeof event.text === 'string' && event.text !== '') {
          sink.answer(event.text);
        } else if (event.type === 'run_held') {
          sink.notice({ text: HELD_NOTICE, action: DECIDE_ACTION, hold: { runId, heldId: event.held_id } });
          sink.turn('held');
        } else if (event.type === 'run_resumed') {
          sink.turn('busy');
        } else if (event.type === 'run_finished') {
          ended = true;
          if (event.ok === false) {
            sink.notice(finishRefusalNotice(event.refusal));
            sink.turn('unreachable');
          } else {
            sink.turn('done');
          }
        }
      }
      return !ended;
    },
  };
}
