// What the Local models page and the first-run banner say, derived from the model state. Texts
// are the product's own; the views pass them through the platform words.
import { LOCAL_MODEL_SET, RECOMMENDED_MODELS } from './local-model-set.js';
import { CLOUD_PLACE, LOCAL_PLACE } from './model-assignment.js';
import { percentOf, sizeText } from './progress-text.js';

// Ollama's public model library, named in the page's help line.
export const OLLAMA_LIBRARY = 'https://ollama.com/library';

export const pageSize = (bytes) => sizeText(bytes, '—');
export const bannerSize = (bytes) => sizeText(bytes, '');

// A recommended model's row state: its own pull, else the first-run download when that is for
// it and not done.
export function rowState(id, pulls, firstRun) {
  if (pulls.has(id)) return pulls.get(id);
  return firstRun && firstRun.id === id && !firstRun.done ? firstRun : null;
}

const isRunning = (s) => Boolean(s) && !s.done && s.status !== 'paused' && s.status !== 'failed';

// The first download that is running: per-model pulls in order, the first-run download last.
export function activeDownload(pulls, firstRun) {
  for (const s of pulls.values()) if (isRunning(s)) return s;
  return isRunning(firstRun) ? firstRun : null;
}

export const missingBytes = (missing) => missing.reduce((sum, m) => sum + (m.bytes || 0), 0);

export function rowChip({ installed, state }) {
  if (installed) return { tone: 'ok', text: 'Ready' };
  if (state && state.status === 'failed') return { tone: 'danger', text: 'Failed' };
  if (state && state.status === 'paused') return { tone: 'muted', text: 'Paused' };
  if (state && state.status === 'retrying') return { tone: 'attention', text: 'Retrying' };
  if (state) return { tone: 'working', text: `${percentOf(state.completed, state.total)}%` };
  return { tone: 'muted', text: 'Queued' };
}

export function rowAction({ state, active }) {
  if (active) return 'Pause';
  if (state?.status === 'failed') return 'Retry';
  if (state?.status === 'paused') return 'Resume';
  return 'Get it now';
}

// The line under "Add another model" for the download of `name` in `state`.
export function addResultText(name, state) {
  if (!state) return '';
  if (state.status === 'failed') return `${name}: ${state.failed}`;
  if (state.status === 'paused') return `${name}: download paused.`;
  if (state.done) return `${name} is ready.`;
  return `Downloading ${name}…`;
}

// The recommended models' rows: each with its state, chip and one action. Every download that
// runs can be paused from its own row, however many run at once.
export function recommendedRows({ pulls, firstRun, isInstalled }) {
  return RECOMMENDED_MODELS.map((record) => {
    const state = rowState(record.id, pulls, firstRun);
    const installed = isInstalled(record.id);
    const active = !installed && isRunning(state);
    return {
      record,
      state,
      installed,
      active,
      chip: rowChip({ installed, state }),
      action: installed ? null : rowAction({ state, active }),
      percent: state ? percentOf(state.completed, state.total) : 0,
    };
  });
}

// The selector's options for a role: installed local, installed cloud, the set's cloud-only
// ids, then the recommended ids ("would download"). A name is listed once, first label wins.
export function modelOptions({ localModels, cloudModels }) {
  const options = [];
  const seen = new Set();
  const add = (name, place) => {
    if (seen.has(name)) return;
    seen.add(name);
    options.push({ value: name, label: `${name} — ${place}` });
  };
  for (const m of localModels) add(m.name, LOCAL_PLACE);
  for (const m of cloudModels) add(m.name, CLOUD_PLACE);
  for (const m of LOCAL_MODEL_SET.cloudOnly) add(m.id, CLOUD_PLACE);
  for (const m of RECOMMENDED_MODELS) add(m.id, 'would download');
  return options;
}

export function roleNote(assignment, role) {
  switch (assignment.source) {
    case 'missing':
      return `${assignment.model} is no longer on this Mac — pick another, or fetch it below.`;
    case 'cloud':
      return role.why || 'Runs in the cloud.';
    case 'pull':
      return `Nothing on this Mac fills this yet — ${assignment.model} would be downloaded.`;
    case 'collapsed':
      return `This Mac has only one model that can do both, so ${assignment.model} is reviewing its own work. Add a second model to separate them.`;
    case 'chosen':
      return `Your choice · runs on ${assignment.where}.`;
    default:
      return `Already on this Mac · runs on ${assignment.where}.`;
  }
}

export function queueLine({ missing, active, paused, embeddedRuntime, embeddedInstalled }) {
  if (missing.length === 0) return 'Every recommended model is on this Mac. Nothing is downloading.';
  const size = pageSize(missingBytes(missing));
  if (active) {
    const tail = embeddedInstalled
      ? ` You can work with ${LOCAL_MODEL_SET.embedded.id} while it runs.`
      : ' Nothing else in the app waits on it.';
    return `Downloading in the background — ${size} to go.${tail}`;
  }
  if (paused) return `Background downloads paused — ${size} still to fetch.`;
  if (embeddedRuntime === true) return `${size} still to fetch.`;
  return `${size} not on this Mac yet. Nothing downloads into your own Ollama unless you say so.`;
}

export function queueButton({ missing, active, paused }) {
  if (paused) return { text: 'Resume', action: 'resumeAll' };
  if (active) return { text: 'Pause', action: 'pauseAll' };
  return { text: `Get the rest (${pageSize(missingBytes(missing))})`, action: 'pullAutomatic' };
}

export function runtimeWord(embeddedRuntime) {
  if (embeddedRuntime === true) return 'Ollama in this app';
  if (embeddedRuntime === false) return 'your own Ollama';
  return 'Ollama';
}

// The banner's text for a first-run download state that is not done.
// What a screen reader hears of the banner: its text, except that a running download is spoken
// in steps of ten per cent, so the figures the bar shows many times a second are not read out.
export function bannerAnnouncement(state) {
  const downloading = !['failed', 'paused', 'retrying', 'starting'].includes(state.status) && state.total > 0;
  if (!downloading) return bannerText(state);
  const step = Math.floor(percentOf(state.completed, state.total) / 10) * 10;
  return `Downloading ${LOCAL_MODEL_SET.embedded.label}: ${step}%`;
}

export function bannerText(state) {
  const label = LOCAL_MODEL_SET.embedded.label;
  if (state.status === 'failed') return `${label} could not download: ${state.failed}`;
  if (state.status === 'paused') {
    return `${label} download paused${state.total > 0 ? ` at ${percentOf(state.completed, state.total)}%` : ''}`;
  }
  if (state.status === 'retrying') {
    const failure = state.lastFailure ? ` (${state.lastFailure})` : '';
    return `${label} download interrupted${failure}; retrying automatically (attempt ${state.attempt + 1})`;
  }
  if (state.total > 0) return `Downloading ${label}: ${bannerSize(state.completed)} of ${bannerSize(state.total)}`;
  return `Getting ${label} ready on this Mac`;
}
