// How the console's records about keeping models current and overnight jobs read: status
// lines, notes, ages, clock times, job states and refusal sentences.
import { platformText } from '@/platform-words.js';

export const MODELS_STATUS = '/api/drovik/models/status';
export const MODELS_MAINTAIN = '/api/drovik/models/maintain';
export const MODELS_CURRENCY = '/api/drovik/models/currency';
export const MODELS_CURRENCY_UNDO = '/api/drovik/models/currency/undo';
export const MODELS_SCORES = '/api/drovik/models/scores';
export const MODELS_EVALUATE = '/api/drovik/models/evaluate';
export const NIGHT_JOBS = '/api/drovik/night/jobs';
export const AGENT_RUNS = '/api/drovik/agent/runs';
export const cancelJobPath = (id) => `${NIGHT_JOBS}/${encodeURIComponent(id)}/cancel`;

const numbers = new Intl.NumberFormat('en');
export const counted = (n, singular, plural) => `${numbers.format(n)} ${n === 1 ? singular : plural}`;

export function clockText(text) {
  const m = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(String(text ?? ''));
  if (!m) return text;
  const hour = Number(m[1]);
  return `${hour % 12 === 0 ? 12 : hour % 12}:${m[2]} ${hour < 12 ? 'am' : 'pm'}`;
}

export function ageText(time, now = Date.now()) {
  const at = typeof time === 'string' || typeof time === 'number' ? new Date(time).getTime() : NaN;
  if (!Number.isFinite(at)) return null;
  const hours = Math.max(0, (now - at) / 3_600_000);
  if (hours < 1) return 'within the last hour';
  if (hours < 24) return `${counted(Math.floor(hours), 'hour', 'hours')} ago`;
  return `${counted(Math.floor(hours / 24), 'day', 'days')} ago`;
}

const CHECK_REASONS = {
  ollama_unreachable: 'Ollama was not running.',
  tag_not_found: 'A model could not be found to download.',
  pull_failed: 'A download did not finish.',
  agent_run_live: 'An agent was working, so it waited.',
  not_installed_after_pull: 'A download finished but the model was not there afterwards.',
  settings_unwritable: 'The choice could not be saved on this Mac.',
};

const line = (text, tone, percent = null) => ({ line: platformText(text), tone, percent });

export function modelsStatusLine(record, now = Date.now()) {
  if (!record) return line('Checking…', 'quiet');
  const progress = record.progress ?? {};
  if (progress.state === 'running') {
    if (progress.step === 'pulling' || progress.step === 'refreshing') {
      const verb = progress.step === 'pulling' ? 'Downloading' : 'Checking';
      const model = progress.model || 'a model';
      const total = Number(progress.totalBytes) > 0 ? Number(progress.totalBytes) : 0;
      if (!total) return line(`${verb} ${model}…`, 'busy');
      const percent = Math.round((Math.min(Math.max(Number(progress.completedBytes) || 0, 0), total) / total) * 100);
      return line(`${verb} ${model}: ${percent}%`, 'busy', percent);
    }
    return line('Looking for better models…', 'busy');
  }
  if (record.enabled === false) return line('Off. Your models stay as they are.', 'quiet');
  if (record.ollama_up === false) return line('Models can be checked once Ollama is running.', 'quiet');
  const pulls = Array.isArray(record.pending?.pulls) ? record.pending.pulls.length : 0;
  if (pulls > 0) {
    return line(`${counted(pulls, 'better model is', 'better models are')} ready to download. It happens overnight, or now if you ask.`, 'quiet');
  }
  const error = Array.isArray(record.last?.errors) ? record.last.errors[0] : null;
  if (error) return line(`The last check had a problem. ${CHECK_REASONS[error.why] ?? 'It will be tried again.'}`, 'problem');
  const age = ageText(record.last?.at, now);
  return line(age ? `Up to date. Checked ${age}.` : 'Up to date.', 'ok');
}

export function skippedNote(record) {
  const skipped = Array.isArray(record?.pending?.skipped) ? record.pending.skipped : [];
  if (skipped.some((s) => s?.why === 'disk_low')) return platformText('A better model is available, but this Mac is short of disk space for it.');
  if (skipped.some((s) => s?.why === 'does_not_fit')) return platformText('A newer model exists that is too large for this Mac, so it was left out.');
  return null;
}

export function reclaimableNote(record) {
  const list = Array.isArray(record?.reclaimable) ? record.reclaimable : [];
  if (list.length === 0) return null;
  const bytes = list.reduce((sum, m) => sum + (Number(m?.bytes) > 0 ? Number(m.bytes) : 0), 0);
  const size = bytes > 0 ? ` (${(bytes / 2 ** 30).toFixed(1)} GB)` : '';
  return `${counted(list.length, 'older model', 'older models')} this app downloaded ${list.length === 1 ? 'is' : 'are'} no longer used${size}.`;
}

const PERIODS = new Set(['hourly', 'session', 'daily', 'weekly', 'monthly']);

export function cloudLimitNote(limit, now = Date.now()) {
  if (!limit?.limited) return null;
  const period = PERIODS.has(limit.period) ? `${limit.period} ` : '';
  const age = ageText(limit.limited_at, now);
  return platformText(`Your cloud plan's ${period}usage limit was reached${age ? ` ${age}` : ''}. Agents are running on this Mac until it resets.`);
}

export function routingNote(routing) {
  if (routing?.mode === 'best') return 'Every step uses the best model available to this run.';
  if (routing?.mode === 'fixed') return 'One model does every step of a run.';
  const avoided = Number(routing?.totals?.cloud_calls_avoided);
  if (avoided > 0) return platformText(`${counted(avoided, 'step', 'steps')} that would have gone to the cloud ran on this Mac instead.`);
  return 'Reading is done by the cheapest model that can do it. A stronger one takes over the moment that is not enough.';
}

export function nightStatusLine(night) {
  const queued = Number(night?.jobs?.queued) > 0 ? Number(night.jobs.queued) : 0;
  const waiting = queued ? ` ${counted(queued, 'job is', 'jobs are')} waiting.` : '';
  const window = night?.window ?? {};
  if (window.enabled === false || night?.phase === 'off') return line(`Off.${waiting}`, 'quiet');
  if (night?.phase === 'working') return line('Working now, on this Mac only.', 'busy');
  if (night?.phase === 'waiting_for_power') return line(`Waiting for this Mac to be plugged in.${waiting}`, 'problem');
  if (night?.phase === 'idle') return line(`Nothing left to do tonight.${waiting}`, 'ok');
  return line(
    `Starts at ${clockText(window.start ?? '22:00')} and stops at ${clockText(window.end ?? '06:00')}, while the Corvantine app is open.${waiting}`,
    'quiet',
  );
}

const JOB_STATES = {
  queued: 'Waiting for tonight',
  running: 'Running now',
  needs_you: 'Waiting for your decision',
  done: 'Done',
  failed: 'Did not finish',
  cancelled: 'Cancelled',
};
export const jobStateText = (state) => JOB_STATES[state] ?? 'Waiting';
export const jobFolder = (path) => String(path ?? '').split('/').filter(Boolean).at(-1) ?? '';

const SENTENCES = [
  [['agent_missing_repo', 'night_job_missing_repo'], 'Give the full path of a folder on this Mac, starting with /.'],
  [['agent_target_not_a_directory', 'night_job_target_not_a_directory'], 'That folder could not be found on this Mac.'],
  [['agent_repo_refused', 'night_job_repo_refused'], 'Choose a project’s own folder: your home, a system folder or the app’s own data cannot be worked in.'],
  [['agent_missing_message', 'night_job_missing_message'], 'Say what should be done.'],
  [['agent_run_in_progress'], 'An agent is already working in that folder. Wait for it to finish, or stop it first.'],
  [['night_job_message_too_long'], 'That request is too long. Shorten it and try again.'],
  [['night_queue_full'], 'Tonight is full. Remove a job or wait until some have run.'],
  [['night_job_not_queued'], 'That job has already started or finished.'],
  [['models_busy'], 'An agent is working. Models are updated when it has finished.'],
];

export function refusalSentence(code) {
  const found = SENTENCES.find(([codes]) => codes.includes(code));
  return platformText(found ? found[1] : 'That could not be done. Try again in a moment.');
}
