// The first-run download of the model the app ships with: one per page load, single-flight,
// retried after growing delays, pausable. Every view (status bar, banner, Local models page)
// reads the same state.
import { shallowRef } from 'vue';
import { FIRST_RUN_RETRY_DELAYS_MS, LOCAL_MODEL_SET, STORAGE_KEYS } from './local-model-set.js';
import { isInstalledIn } from './model-assignment.js';
import { fetchInstalled, streamPull, trimBaseUrl } from './ollama-api.js';
import { createFrameCommit } from './frame-commit.js';
import { localRecord, onLocalReady } from '../console/local-record.js';
import { readItem } from '@/page-storage.js';

const state = shallowRef(null);
const shown = createFrameCommit((value) => {
  state.value = value;
});
let running = null;
let controller = null;

// The shared state: { id, status, attempt, done, completed, total, lastFailure, retryAt, failed }.
export const firstRunDownload = state;

export const isFirstRunRunning = (model) => running !== null && (model === undefined || state.value?.id === model);

// A change of state builds on the newest state, so the last progress figures reach the view
// together with it instead of in a render of their own just before it.
function update(changes) {
  shown.set({ ...shown.latest(), ...changes });
}

// Ollama reports each layer under its own status (a handful per model); a server that names a
// new status on every line must not make the table, and the work per line, grow with the
// download's length, so statuses past this many are left out of the sum.
export const PROGRESS_TABLE_LIMIT = 256;

// Ollama reports each layer under its own status; the download's progress is the sum over the
// latest line of every status that carried a total.
export function createProgressTable() {
  const table = new Map();
  return {
    add({ status, completed, total }) {
      if (total !== undefined && (table.has(status) || table.size < PROGRESS_TABLE_LIMIT)) {
        table.set(status, { completed: completed ?? table.get(status)?.completed ?? 0, total });
      }
      if (table.size === 0) return null;
      let sumCompleted = 0;
      let sumTotal = 0;
      for (const entry of table.values()) {
        sumCompleted += entry.completed;
        sumTotal += entry.total;
      }
      return { completed: sumCompleted, total: sumTotal };
    },
  };
}

function wait(ms, signal) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  });
}

async function attempt(fetchImpl, baseUrl, model, signal) {
  const before = await fetchInstalled(fetchImpl, baseUrl, signal);
  if (isInstalledIn(before.map((m) => m.name), model)) return;
  const table = createProgressTable();
  await streamPull(fetchImpl, baseUrl, model, {
    signal,
    onProgress(line) {
      const sum = table.add(line);
      const current = shown.latest();
      shown.push({
        ...current,
        status: line.status,
        completed: sum ? sum.completed : current.completed,
        total: sum ? sum.total : current.total,
      });
    },
  });
  const after = await fetchInstalled(fetchImpl, baseUrl, signal);
  if (!isInstalledIn(after.map((m) => m.name), model)) {
    throw new Error(`${model} did not appear after the download finished`);
  }
}

async function run({ baseUrl, model, fetchImpl, delays, sleep, now }) {
  const base = trimBaseUrl(baseUrl);
  let lastFailure = null;
  for (let n = 1; n <= delays.length + 1; n++) {
    controller = new AbortController();
    const { signal } = controller;
    const previous = shown.latest();
    const same = previous?.id === model;
    shown.set({
      id: model,
      status: 'starting',
      attempt: n,
      done: false,
      completed: same ? previous.completed : 0,
      total: same ? previous.total : 0,
      lastFailure,
      retryAt: null,
      failed: null,
    });
    try {
      await attempt(fetchImpl, base, model, signal);
      update({ status: 'ready', done: true, retryAt: null, lastFailure: null, failed: null });
      return true;
    } catch (error) {
      if (signal.aborted) {
        update({ status: 'paused', done: false, retryAt: null });
        return false;
      }
      lastFailure = (error && error.message) || 'download failed';
      if (n > delays.length) break;
      const delay = delays[n - 1];
      update({ status: 'retrying', retryAt: now() + delay, lastFailure });
      await sleep(delay, signal);
      if (state.value.status === 'paused') return false;
    }
  }
  update({ status: 'failed', done: false, failed: lastFailure, retryAt: null });
  return false;
}

// Gives a promise of true (the model is ready) or false. While one runs, every call gets the same
// promise; a call made while a paused run winds down starts anew once it has.
export function startFirstRunDownload({
  baseUrl,
  model = LOCAL_MODEL_SET.embedded.id,
  fetchImpl = (...args) => globalThis.fetch(...args),
  delays = FIRST_RUN_RETRY_DELAYS_MS,
  sleep = wait,
  now = Date.now,
} = {}) {
  if (running) {
    if (state.value?.status !== 'paused') return running;
    return running.then(() => startFirstRunDownload({ baseUrl, model, fetchImpl, delays, sleep, now }));
  }
  const promise = run({ baseUrl, model, fetchImpl, delays, sleep, now }).finally(() => {
    if (running === promise) running = null;
  });
  running = promise;
  return promise;
}

// A download that has ended (ready, or failed for good) stays as it ended: a pause must not hide
// the failure the user has to see to retry.
export function pauseFirstRunDownload() {
  controller?.abort();
  const current = shown.latest();
  if (current && !current.done && current.status !== 'failed') update({ status: 'paused', retryAt: null });
}

// Every build: once per page load, the first record or ready event that names a model server
// the app started itself starts the download, unless the user paused it (on any earlier launch).
export function installFirstRunTrigger({ win, storage, start = startFirstRunDownload }) {
  let triggered = false;
  const consider = (record) => {
    const ollama = record?.ollama;
    if (triggered || ollama?.embedded !== true || readItem(storage, STORAGE_KEYS.paused) === '1') return;
    triggered = true;
    stop();
    start({ baseUrl: ollama.baseUrl });
  };
  const stop = onLocalReady(win, consider);
  consider(localRecord(win));
}
