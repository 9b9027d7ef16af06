// The agents' settings and setup state, shared by every view of the page load: loading, the
// automatic start (once per page load), starting, polling while the job works, saving a change.
import { computed, onBeforeUnmount, reactive } from 'vue';
import { CLOUD_PLACE, isCloudModel, isEmbeddingModel, isInstalledIn, LOCAL_PLACE } from '../models/model-assignment.js';
import { platformText } from '@/platform-words.js';

const SETTINGS = '/api/app/settings';
const SETUP = '/api/drovik/agent/setup';
export const INSTALLED_MODELS = '/api/drovik/models/installed';
export const POLL_MS = 2000;
export const OLLAMA_HOST = 'ollama.com';
export const OLLAMA_DOWNLOAD_PAGE = 'https://ollama.com/download';

export const MODES = [
  { value: 'auto', label: 'Automatic', detail: 'This Mac first. The cloud only when this Mac cannot do the job.' },
  { value: 'local', label: 'This Mac only', detail: 'Nothing leaves your computer.' },
  { value: 'cloud', label: 'Cloud first', detail: 'A hosted model does the work, so your code and requests are sent to it.' },
];
export const ROLES = [
  { id: 'coder', label: 'Coder', detail: 'Reads and edits your code.' },
  { id: 'reasoner', label: 'Reasoner', detail: 'Reviews, plans and weighs legal questions.' },
  { id: 'fast', label: 'Fast', detail: 'Quick answers and checks.' },
];
export const CLOUD_NOTICE = 'When the cloud is used, your code and requests are sent to a hosted model.';
export const UNCHOSEN_ROLE = 'Chosen for your Mac during setup';

export const LOAD_ERROR = "This Mac's agent settings could not be read. Is the Corvantine app running?";
export const START_ERROR = 'Setup could not be started. Is the Corvantine app running?';

export const REFUSALS = {
  agent_mode_invalid: 'That is not one of the ways agents can run.',
  agent_model_invalid: 'That model name is not usable.',
  agent_cloud_choice_invalid: 'The cloud choice must be on or off.',
  agent_cloud_provider_invalid: 'That is not one of the places a cloud model can run.',
  agent_setup_read_only: 'Setup progress cannot be edited. Use Set up agents.',
  agent_jobs_invalid: 'Those model choices could not be saved.',
  agent_routing_invalid: 'That is not one of the ways a model can be chosen.',
  agent_autopilot_invalid: 'Keeping models current must be on or off.',
  agent_night_invalid: 'The overnight choices must be on or off.',
  agent_night_window_invalid: 'Use times such as 22:00 and 06:00.',
  agent_night_idle_invalid: 'Choose one of the listed times away.',
};
const SAVE_FALLBACK = 'The change could not be saved. Try again in a moment.';

const BUSY = new Set(['installing_ollama', 'pulling']);
const KNOWN_CHANGE = new Set(['mode', 'local', 'cloud', 'routing', 'jobs', 'autopilot', 'night']);

export function refusalOf(err) {
  const data = err?.data;
  if (typeof data?.refusal === 'string') return data.refusal;
  if (typeof data?.data?.refusal === 'string') return data.data.refusal;
  return null;
}

export const refusalText = (refusal) => platformText(REFUSALS[refusal] ?? SAVE_FALLBACK);

// The settings a change makes of the current ones (the merge rules of saving).
export function settingsAfter(current, change) {
  const agents = current?.agents ?? {};
  const next = {
    mode: change.mode ?? agents.mode ?? 'auto',
    local: { coder: null, reasoner: null, fast: null, ...(agents.local ?? {}), ...(change.local ?? {}) },
    cloud: { enabled: true, model: null, ...(agents.cloud ?? {}), ...(change.cloud ?? {}) },
  };
  if (change.routing !== undefined) next.routing = change.routing;
  if (change.jobs !== undefined) next.jobs = change.jobs;
  if (change.autopilot && 'updateModels' in change.autopilot) next.autopilot = { updateModels: change.autopilot.updateModels };
  if (change.night) {
    next.night = { enabled: true, start: '22:00', end: '06:00', requirePower: true, ...(agents.night ?? {}), ...change.night };
  }
  for (const [member, value] of Object.entries(change)) if (!KNOWN_CHANGE.has(member)) next[member] = value;
  return { ...(current ?? {}), agents: next };
}

// The choices of a role's selector: the setup's own pick (the empty value, saved as null), the
// current choice as it is spelled (saying so when this computer no longer has it), then every
// other local chat model installed. An embedding model cannot do an agent's work, and a cloud
// model is the cloud's own setting.
export function roleModelOptions(current, installedNames) {
  const options = [{ value: '', label: platformText(UNCHOSEN_ROLE) }];
  const option = (name, place) => ({ value: name, label: platformText(`${name} — ${place}`) });
  if (current) {
    const place = !isInstalledIn(installedNames, current) ? 'not on this Mac' : isCloudModel(current) ? CLOUD_PLACE : LOCAL_PLACE;
    options.push(option(current, place));
  }
  for (const name of installedNames) {
    if (isCloudModel(name) || isEmbeddingModel(name) || (current && isInstalledIn([name], current))) continue;
    options.push(option(name, LOCAL_PLACE));
  }
  return options;
}

const GB = 2 ** 30;
export function sizeText(bytes) {
  const gb = bytes / GB;
  return `${bytes >= 10 * GB ? Math.round(gb) : gb.toFixed(1)} GB`;
}

function ollamaLink(url) {
  try {
    const u = new URL(url);
    const host = u.hostname.toLowerCase();
    if (u.protocol === 'https:' && (host === OLLAMA_HOST || host.endsWith(`.${OLLAMA_HOST}`))) return u.href;
  } catch {
    // Not an address: the project's own page instead.
  }
  return OLLAMA_DOWNLOAD_PAGE;
}

// What the setup state means to the user: a line, its tone, a percent, a link, whether it may start.
export function setupStatus(setup) {
  const words = (line) => platformText(line);
  switch (setup?.state) {
    case 'installing_ollama':
      return { line: words('Starting Ollama on this Mac…'), tone: 'busy', percent: null, link: null, canStart: false };
    case 'pulling': {
      const total = setup.totalBytes > 0 ? setup.totalBytes : 0;
      const done = Math.min(Math.max(Number(setup.completedBytes) || 0, 0), total);
      const percent = total ? Math.round((done / total) * 100) : null;
      const model = setup.model || 'a model';
      const line = total ? `Downloading ${model}: ${percent}% (${sizeText(done)} of ${sizeText(total)})` : `Downloading ${model}…`;
      return { line, tone: 'busy', percent, link: null, canStart: false };
    }
    case 'ready':
      return { line: words('Ready. Your agents run on this Mac.'), tone: 'ok', percent: null, link: null, canStart: false };
    case 'error':
      if (setup.needs === 'ollama') {
        return {
          line: 'Ollama is not installed, or is not running. Install it, open it once, then set up again.',
          tone: 'problem',
          percent: null,
          link: ollamaLink(setup.downloadUrl),
          canStart: true,
        };
      }
      return { line: setup.error ? `Setup stopped: ${setup.error}` : 'Setup stopped.', tone: 'problem', percent: null, link: null, canStart: true };
    default:
      return { line: 'Not set up yet.', tone: 'quiet', percent: null, link: null, canStart: true };
  }
}

// One store per page load. `available`: the desktop build; `wait(ms)` resolves after ms.
export function createAgentSettings({ request, available, wait = (ms) => new Promise((r) => setTimeout(r, ms)) }) {
  // `settings` stays null until a read has given them: nothing is saved from defaults.
  const state = reactive({ available, settings: null, setup: null, error: '', saving: false, loaded: false });
  const editable = computed(() => state.available && state.settings !== null && !state.saving);
  let autoStarted = false;
  let polling = false;
  let views = 0;

  const busy = () => BUSY.has(state.setup?.state);

  // The job fills the roles it chose: once it is ready, the settings are read again.
  async function rereadSettings() {
    try {
      const answer = await request(SETTINGS);
      if (answer?.settings) state.settings = answer.settings;
    } catch {
      // The roles show what was read before.
    }
  }

  async function poll() {
    if (polling) return;
    polling = true;
    let watched = false;
    try {
      while (busy() && views > 0) {
        watched = true;
        await wait(POLL_MS);
        if (views === 0) break;
        try {
          const answer = await request(SETUP);
          if (answer?.setup) state.setup = answer.setup;
        } catch {
          // A missed poll is tried again at the next turn.
        }
      }
    } finally {
      polling = false;
    }
    if (watched && state.setup?.state === 'ready') await rereadSettings();
  }

  async function start() {
    if (!state.available || busy()) return;
    try {
      const answer = await request(SETUP, { method: 'POST' });
      if (answer?.setup) state.setup = answer.setup;
      state.error = '';
    } catch {
      state.error = platformText(START_ERROR);
    }
    poll();
  }

  async function load({ autoStart = false } = {}) {
    if (!state.available) return;
    try {
      const answer = await request(SETTINGS);
      state.settings = answer?.settings ?? null;
      if (state.settings?.agents?.setup) state.setup = state.settings.agents.setup;
      state.error = '';
    } catch {
      state.error = platformText(LOAD_ERROR);
    }
    state.loaded = true;
    poll();
    if (autoStart && !autoStarted && (state.setup?.state ?? 'idle') === 'idle') {
      autoStarted = true;
      await start();
    }
  }

  async function save(change) {
    if (!editable.value) return false;
    state.saving = true;
    try {
      const answer = await request(SETTINGS, { method: 'PUT', body: settingsAfter(state.settings, change) });
      if (answer?.settings) state.settings = answer.settings;
      if (answer?.settings?.agents?.setup) state.setup = answer.settings.agents.setup;
      state.error = '';
      return true;
    } catch (err) {
      state.error = refusalText(refusalOf(err));
      return false;
    } finally {
      state.saving = false;
    }
  }

  return {
    state,
    editable,
    load,
    start,
    save,
    setMode: (mode) => save({ mode }),
    setCloud: (enabled) => save({ cloud: { enabled } }),
    // A view that shows the state; polling stops when the last one goes.
    attach() {
      views++;
      poll();
      return () => {
        views = Math.max(0, views - 1);
      };
    },
  };
}

let shared = null;

// The page load's store, for views. `request` and `available` come from the first caller.
export function useAgentSettings({ request, available, autoStart = false }) {
  shared ??= createAgentSettings({ request, available });
  const detach = shared.attach();
  onBeforeUnmount(detach);
  shared.load({ autoStart });
  return shared;
}
