// The page's model logic: where the model server is, what it has, which model serves which job,
// downloads with progress and pause, and a one-shot chat for other features.
import { computed, effectScope, ref, shallowReactive, shallowRef } from 'vue';
import { tryOnScopeDispose } from '@vueuse/core';
import { LOCAL_MODEL_SET, STORAGE_KEYS } from './local-model-set.js';
import {
  addedModelsOf, assignRoles, isCloudModel, isInstalledIn, missingModelsOf, readyModelsOf,
} from './model-assignment.js';
import { chatOnce, fetchInstalled, fetchVersion, streamPull, trimBaseUrl } from './ollama-api.js';
import { firstRunDownload, isFirstRunRunning, startFirstRunDownload } from './first-run-download.js';
import {
  downloadsPaused, onDownloadsPaused, pauseDownloads, readDownloadsPaused, resumeDownloads,
} from './download-pause.js';
import { createFrameCommit } from './frame-commit.js';
import { localRecord, onLocalReady } from '../console/local-record.js';
import { request } from '@/net/request.js';
import { pageStorage, readItem, writeItem } from '@/page-storage.js';

const NO_ANSWER = 'no answer on the local model port';

function parseChoices(text) {
  try {
    const value = JSON.parse(text);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    return Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === 'string' && v !== ''));
  } catch {
    return null;
  }
}

// `agentsMode` gives the agents' routing mode ("auto", "local", "cloud") or null when unknown;
// `request` is the page's request function, used for it by default.
export function createLocalModels({
  fetchImpl = (...args) => globalThis.fetch(...args),
  win = globalThis.window,
  storage = pageStorage('local', win),
  agentsMode,
  startFirstRun = startFirstRunDownload,
} = {}) {
  const state = ref('checking');
  const baseUrl = ref(LOCAL_MODEL_SET.defaultBaseUrl);
  const embeddedRuntime = ref(null);
  const version = ref('');
  const installed = shallowRef([]);
  const choices = ref({});
  const pulls = shallowReactive(new Map());
  const paused = downloadsPaused;
  readDownloadsPaused(storage);
  const lastError = ref(null);
  const aborts = new Map();
  // A pause pressed anywhere (the banner too) stops this instance's pulls.
  tryOnScopeDispose(onDownloadsPaused(() => {
    for (const controller of aborts.values()) controller.abort();
  }));
  let latestOllama = localRecord(win)?.ollama ?? null;
  if (win) {
    tryOnScopeDispose(onLocalReady(win, (record) => {
      if (record?.ollama) latestOllama = record.ollama;
    }));
  }

  const installedNames = computed(() => installed.value.map((m) => m.name));
  const localModels = computed(() => installed.value.filter((m) => !isCloudModel(m.name)));
  const cloudModels = computed(() => installed.value.filter((m) => isCloudModel(m.name)));
  const roleAssignments = computed(() => assignRoles({ installedNames: installedNames.value, choices: choices.value }));
  const missingModels = computed(() => missingModelsOf(roleAssignments.value));
  const readyModels = computed(() => readyModelsOf(installedNames.value));
  const addedModels = computed(() => addedModelsOf(installed.value));
  const mayAutoPull = computed(() => embeddedRuntime.value === true);

  const isInstalled = (name) => isInstalledIn(installedNames.value, name);

  function resolveBaseUrl() {
    const ollama = localRecord(win)?.ollama ?? latestOllama;
    if (ollama) {
      baseUrl.value = trimBaseUrl(ollama.baseUrl);
      embeddedRuntime.value = ollama.embedded;
    } else {
      baseUrl.value = LOCAL_MODEL_SET.defaultBaseUrl;
      embeddedRuntime.value = null;
    }
  }

  async function refreshInstalled() {
    installed.value = await fetchInstalled(fetchImpl, baseUrl.value);
  }

  async function detect() {
    resolveBaseUrl();
    try {
      version.value = await fetchVersion(fetchImpl, baseUrl.value);
      await refreshInstalled();
      lastError.value = null;
      state.value = 'ready';
    } catch (error) {
      lastError.value = (error && error.message) || NO_ANSWER;
      state.value = 'unreachable';
    }
  }

  function saveChoices(next) {
    choices.value = next;
    writeItem(storage, STORAGE_KEYS.roles, JSON.stringify(next));
  }

  const assignRole = (roleId, model) => saveChoices({ ...choices.value, [roleId]: model });
  function clearRole(roleId) {
    const { [roleId]: _dropped, ...rest } = choices.value;
    saveChoices(rest);
  }

  function loadRoles() {
    const text = readItem(storage, STORAGE_KEYS.roles);
    const parsed = text === null ? null : parseChoices(text);
    choices.value = parsed ?? {};
    return text === null || parsed !== null;
  }

  async function open() {
    readDownloadsPaused(storage);
    if (!loadRoles()) writeItem(storage, STORAGE_KEYS.roles, null);
    await detect();
    if (state.value !== 'ready' || paused.value || !mayAutoPull.value) return;
    if (readItem(storage, STORAGE_KEYS.autostarted) === '1') return;
    writeItem(storage, STORAGE_KEYS.autostarted, '1');
    await pullAutomatic();
  }

  async function pull(model) {
    if (aborts.has(model)) return;
    const controller = new AbortController();
    aborts.set(model, controller);
    const shown = createFrameCommit((value) => pulls.set(model, value), win);
    let record = { id: model, status: 'starting', completed: 0, total: 0, done: false, failed: null };
    shown.set(record);
    let sawSuccess = false;
    try {
      await streamPull(fetchImpl, baseUrl.value, model, {
        signal: controller.signal,
        onProgress({ status, completed, total }) {
          if (status === 'success') sawSuccess = true;
          record = {
            ...record,
            status,
            completed: completed ?? record.completed,
            total: total ?? record.total,
            done: status === 'success',
          };
          shown.push(record);
        },
      });
      await refreshInstalled().catch(() => {});
      // A stream that ends without "success" proves nothing; the tag list decides.
      const ready = sawSuccess || isInstalled(model);
      shown.set(ready
        ? { ...record, status: 'ready', done: true }
        : { ...record, status: 'failed', done: false, failed: 'download failed' });
    } catch (error) {
      shown.set(controller.signal.aborted
        ? { ...record, status: 'paused', done: false, failed: null }
        : { ...record, status: 'failed', done: false, failed: (error && error.message) || 'download failed' });
    } finally {
      aborts.delete(model);
    }
  }

  const cancelPull = (model) => aborts.get(model)?.abort();

  async function pullAutomatic() {
    for (const record of [...missingModels.value]) {
      if (paused.value) return;
      if (isInstalled(record.id)) continue;
      if (isFirstRunRunning(record.id)) {
        const ready = await startFirstRun({ baseUrl: baseUrl.value, model: record.id, fetchImpl });
        if (!ready) return;
        await refreshInstalled().catch(() => {});
        continue;
      }
      await pull(record.id);
    }
  }

  const pauseAll = () => pauseDownloads(storage);

  async function resumeAll() {
    resumeDownloads(storage);
    const first = firstRunDownload.value;
    if (mayAutoPull.value && first && !first.done) {
      startFirstRun({ baseUrl: baseUrl.value, model: first.id, fetchImpl })
        .then(() => refreshInstalled())
        .catch(() => {});
    }
    await pullAutomatic();
  }

  // A prompt leaves this computer only for a cloud model the user picked, and never while the
  // agents run on this computer only.
  async function chat(model, system, user, { json = false, maxTokens, signal } = {}) {
    if (typeof model !== 'string' || model.trim() === '') throw new Error('model_missing: name a model to ask');
    if (isCloudModel(model)) {
      const chosen = Object.values(choices.value).includes(model);
      if (!chosen) throw new Error(`cloud_model_not_chosen: ${model} runs in Ollama's cloud and was not picked by you`);
      const mode = agentsMode ? await agentsMode().catch(() => null) : null;
      if (mode !== 'auto' && mode !== 'cloud') {
        throw new Error('cloud_model_refused: the agents run on this computer only, or their mode could not be read');
      }
    }
    return chatOnce(fetchImpl, baseUrl.value, { model, system, user, json, maxTokens, signal });
  }

  resolveBaseUrl();
  return {
    state, baseUrl, embeddedRuntime, version, installed, installedNames, readyModels, addedModels,
    missingModels, localModels, cloudModels, roleAssignments, pulls, paused, mayAutoPull, lastError,
    firstRunDownload, choices,
    isInstalled, assignRole, clearRole, open, detect, refreshInstalled, chat, loadRoles, pull, cancelPull,
    pullAutomatic, pauseAll, resumeAll,
  };
}

// The page's shared instance for the platform fetch; another fetch function gets its own. The
// shared one outlives the view that first asked for it, and so do its listeners.
let shared = null;
export function useLocalModels(fetchImpl) {
  if (fetchImpl) return createLocalModels({ fetchImpl, agentsMode: readAgentsMode });
  shared ??= effectScope(true).run(() => createLocalModels({ agentsMode: readAgentsMode }));
  return shared;
}

// The agents' routing mode lives in the console's settings.
async function readAgentsMode() {
  const answer = await request('/api/app/settings');
  const mode = answer?.settings?.agents?.mode;
  return typeof mode === 'string' ? mode : null;
}
