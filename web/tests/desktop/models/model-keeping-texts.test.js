import { describe, expect, it } from 'vitest';
import {
  ageText, clockText, cloudLimitNote, jobFolder, jobStateText, modelsStatusLine, nightStatusLine, reclaimableNote, refusalSentence,
  routingNote, skippedNote,
} from '@desktop/models/model-keeping-texts.js';

const NOW = Date.parse('2026-03-02T12:00:00Z');
const hoursAgo = (h) => new Date(NOW - h * 3_600_000).toISOString();

describe('clock times and ages', () => {
  it.each([['22:00', '10:00 pm'], ['00:30', '12:30 am'], ['12:05', '12:05 pm'], ['06:00', '6:00 am'], ['7:5', '7:5'], ['24:00', '24:00'], ['', '']])(
    '%j reads %j', (text, want) => expect(clockText(text)).toBe(want));
  it.each([
    [hoursAgo(0.5), 'within the last hour'], [hoursAgo(1), '1 hour ago'], [hoursAgo(23.9), '23 hours ago'],
    [hoursAgo(30), '1 day ago'], [hoursAgo(24 * 1500), '1,500 days ago'], [hoursAgo(-5), 'within the last hour'], ['yesterday', null], [undefined, null],
  ])('%j reads %j', (time, want) => expect(ageText(time, NOW)).toBe(want));
});

describe('models status line', () => {
  it.each([
    [null, 'Checking…', 'quiet', null],
    [{ progress: { state: 'running', step: 'pulling', model: 'qwen3:4b', completedBytes: 50, totalBytes: 200 } }, 'Downloading qwen3:4b: 25%', 'busy', 25],
    [{ progress: { state: 'running', step: 'refreshing' } }, 'Checking a model…', 'busy', null],
    [{ progress: { state: 'running', step: 'comparing' } }, 'Looking for better models…', 'busy', null],
    [{ enabled: false, ollama_up: false }, 'Off. Your models stay as they are.', 'quiet', null],
    [{ enabled: true, ollama_up: false }, 'Models can be checked once Ollama is running.', 'quiet', null],
    [{ pending: { pulls: [{}, {}] }, last: { errors: [{ why: 'pull_failed' }] } }, '2 better models are ready to download. It happens overnight, or now if you ask.', 'quiet', null],
    [{ pending: { pulls: [{}] } }, '1 better model is ready to download. It happens overnight, or now if you ask.', 'quiet', null],
    [{ last: { errors: [{ why: 'settings_unwritable' }] } }, 'The last check had a problem. The choice could not be saved on this computer.', 'problem', null],
    [{ last: { errors: [{ why: 'mystery' }] } }, 'The last check had a problem. It will be tried again.', 'problem', null],
    [{ last: { at: hoursAgo(30), errors: [] } }, 'Up to date. Checked 1 day ago.', 'ok', null],
    [{ last: {} }, 'Up to date.', 'ok', null],
  ])('%j', (record, text, tone, percent) => expect(modelsStatusLine(record, NOW)).toEqual({ line: text, tone, percent }));
});

describe('notes', () => {
  it.each([
    [{ pending: { skipped: [{ why: 'does_not_fit' }, { why: 'disk_low' }] } }, 'A better model is available, but this computer is short of disk space for it.'],
    [{ pending: { skipped: [{ why: 'does_not_fit' }] } }, 'A newer model exists that is too large for this computer, so it was left out.'],
    [{ pending: { skipped: [{ why: 'other' }] } }, null],
  ])('skipped %j', (record, want) => expect(skippedNote(record)).toBe(want));
  it.each([
    [[{ bytes: 3221225472 }], '1 older model this app downloaded is no longer used (3.0 GB).'],
    [[{ bytes: 2 ** 30 }, { bytes: -5 }, {}], '3 older models this app downloaded are no longer used (1.0 GB).'],
    [[{}], '1 older model this app downloaded is no longer used.'],
    [[], null],
  ])('reclaimable %j', (reclaimable, want) => expect(reclaimableNote({ reclaimable })).toBe(want));
  it.each([
    [{ limited: false }, null],
    [{ limited: true, period: 'weekly', limited_at: hoursAgo(2) }, "Your cloud plan's weekly usage limit was reached 2 hours ago. Agents are running on this computer until it resets."],
    [{ limited: true, period: 'yearly' }, "Your cloud plan's usage limit was reached. Agents are running on this computer until it resets."],
  ])('cloud limit %j', (limit, want) => expect(cloudLimitNote(limit, NOW)).toBe(want));
  it.each([
    [{ mode: 'best' }, 'Every step uses the best model available to this run.'],
    [{ mode: 'fixed' }, 'One model does every step of a run.'],
    [{ mode: 'cheapest', totals: { cloud_calls_avoided: 1234 } }, '1,234 steps that would have gone to the cloud ran on this computer instead.'],
    [{ totals: { cloud_calls_avoided: 1 } }, '1 step that would have gone to the cloud ran on this computer instead.'],
    [null, 'Reading is done by the cheapest model that can do it. A stronger one takes over the moment that is not enough.'],
  ])('routing %j', (routing, want) => expect(routingNote(routing)).toBe(want));
});

describe('night', () => {
  const window = { enabled: true, start: '22:00', end: '06:00' };
  it.each([
    [{ window, jobs: { queued: 2 } }, 'Starts at 10:00 pm and stops at 6:00 am, while the Corvantine app is open. 2 jobs are waiting.', 'quiet'],
    [{ window: { enabled: true } }, 'Starts at 10:00 pm and stops at 6:00 am, while the Corvantine app is open.', 'quiet'],
    [{ window: { enabled: false }, phase: 'working', jobs: { queued: 1 } }, 'Off. 1 job is waiting.', 'quiet'],
    [{ window, phase: 'off' }, 'Off.', 'quiet'],
    [{ window, phase: 'working', jobs: { queued: 3 } }, 'Working now, on this computer only.', 'busy'],
    [{ window, phase: 'waiting_for_power', jobs: { queued: 1 } }, 'Waiting for this computer to be plugged in. 1 job is waiting.', 'problem'],
    [{ window, phase: 'idle' }, 'Nothing left to do tonight.', 'ok'],
  ])('%j', (night, line, tone) => expect(nightStatusLine(night)).toEqual({ line, tone, percent: null }));
  it.each([['queued', 'Waiting for tonight'], ['needs_you', 'Waiting for your decision'], ['failed', 'Did not finish'], ['odd', 'Waiting']])(
    'job state %s', (state, text) => expect(jobStateText(state)).toBe(text));
  it('a folder by its last segment', () => expect(jobFolder('/srv/me/src/app/')).toBe('app'));
  it.each([
    ['night_job_missing_repo', 'Give the full path of a folder on this computer, starting with /.'],
    ['agent_target_not_a_directory', 'That folder could not be found on this computer.'],
    ['night_job_repo_refused', 'Choose a project’s own folder: your home, a system folder or the app’s own data cannot be worked in.'],
    ['night_queue_full', 'Tonight is full. Remove a job or wait until some have run.'],
    ['models_busy', 'An agent is working. Models are updated when it has finished.'],
    ['unknown', 'That could not be done. Try again in a moment.'],
  ])('refusal %s', (code, text) => expect(refusalSentence(code)).toBe(text));
});
