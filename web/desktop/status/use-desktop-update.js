// The update chip's reactive module. The state is the page load's, so a remounted layout shows
// the install that runs rather than starting another; the shell's update events reach it from the
// start of the page load, also while no layout shows the chip.
import { computed, shallowRef } from 'vue';
import { tryOnScopeDispose, useEventListener, useIntervalFn } from '@vueuse/core';
import { localRecord, onLocalReady } from '../console/local-record.js';
import { errorText, hasShellBridge, invokeShell } from '../bridge/bridge.js';
import { IDLE, applyUpdateEvent, chipView, downloadAddress, mergeVerdict, toastText, verdictFromAnswer } from './update-state.js';

export const RECHECK_MS = 360 * 60 * 1000;
export const TOAST_MS = 6000;
export const CHECK_EVENT = 'corvantine:check-for-updates';

const state = shallowRef(IDLE);
let autoInstallTried = false;
const listening = new WeakSet();

export const updateState = state;

const onEvent = (detail) => {
  state.value = applyUpdateEvent(state.value, detail);
};

// Follows the shell's "corvantine-update" events for the page load (once per window).
export function installUpdateEvents(win) {
  if (listening.has(win)) return;
  listening.add(win);
  win.addEventListener('corvantine-update', (event) => onEvent(event.detail));
}

export function useDesktopUpdate({ win = window, request, config, showToast, openExternal }) {
  const nativeUpdater = () => localRecord(win)?.nativeUpdater === true;
  const releaseNotes = `${config.defaultRemoteOrigin}/download/updates`;

  async function check() {
    try {
      return verdictFromAnswer(await request('/api/app/update-check'));
    } catch {
      return { kind: 'unknown', reason: 'check_failed', failed: true };
    }
  }

  function install() {
    if (state.value.phase === 'available' && nativeUpdater() && hasShellBridge(win)) {
      state.value = { phase: 'installing', version: state.value.version, progress: null, downloadUrl: state.value.downloadUrl };
      invokeShell('install_update', undefined, undefined, win).catch((error) => {
        onEvent({ phase: 'error', detail: { reason: (error && errorText(error)) || 'update_failed' } });
      });
      return;
    }
    openExternal(downloadAddress(state.value.downloadUrl, config));
  }

  let launchCheckPending = true;
  async function timedCheck() {
    const launch = launchCheckPending;
    launchCheckPending = false;
    const verdict = await check();
    state.value = mergeVerdict(state.value, verdict);
    // Before the console is ready the check cannot succeed; the first ready event repeats it.
    if (launch && verdict.failed) launchCheckPending = true;
    if (launch && !autoInstallTried && nativeUpdater() && state.value.phase === 'available') {
      autoInstallTried = true;
      install();
    }
  }

  async function manualCheck() {
    const verdict = await check();
    state.value = mergeVerdict(state.value, verdict);
    showToast(toastText(verdict), {
      durationMs: TOAST_MS,
      action: { label: 'Release notes', run: () => openExternal(releaseNotes) },
    });
  }

  installUpdateEvents(win);
  useEventListener(win, CHECK_EVENT, manualCheck);
  tryOnScopeDispose(onLocalReady(win, () => {
    if (launchCheckPending) timedCheck();
  }));
  useIntervalFn(timedCheck, RECHECK_MS);
  timedCheck();

  return { state, view: computed(() => chipView(state.value)), install, check: timedCheck };
}
