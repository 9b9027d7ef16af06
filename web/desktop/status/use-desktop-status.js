// The status bar's reactive module: it lives with the workspace layout, polls the console's
// health while the window is visible and follows the shell's ready and down events.
import { computed, reactive, watch } from 'vue';
import { tryOnScopeDispose, useDocumentVisibility, useIntervalFn, useOnline } from '@vueuse/core';
import { localRecord, onLocalDown, onLocalReady } from '../console/local-record.js';
import { hasShellBridge } from '../bridge/bridge.js';
import { CLOCK_MS, HEALTH_POLL_MS, deriveSegments, summarizeDesktopStatus } from './desktop-status.js';
import { firstRunDownload } from '../models/first-run-download.js';

const FAILURES_SHOWN = 2;
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function useDesktopStatus({ win = window, request, remoteOrigin, clock = Date.now }) {
  const mountedAt = clock();
  const online = useOnline({ window: win });
  const visibility = useDocumentVisibility({ document: win.document });
  const input = reactive({
    inShell: hasShellBridge(win) || localRecord(win) !== null,
    now: mountedAt,
    waitingSince: mountedAt,
    announced: false,
    down: false,
    health: null,
    failures: 0,
    bridgeOllama: null,
  });

  function takeRecord(record) {
    if (!record?.port) return false;
    input.announced = true;
    input.down = false;
    input.failures = 0;
    if (record.ollama) input.bridgeOllama = record.ollama;
    return true;
  }

  async function poll() {
    if (!input.announced || visibility.value === 'hidden') return;
    try {
      const answer = await request('/api/app/health');
      if (!isObject(answer)) throw new Error('health_malformed: the answer is not an object');
      input.health = answer;
      input.failures = 0;
    } catch {
      input.failures += 1;
    }
  }

  takeRecord(localRecord(win));
  tryOnScopeDispose(onLocalReady(win, (record) => {
    if (takeRecord(record)) poll();
  }));
  tryOnScopeDispose(onLocalDown(win, () => {
    input.down = true;
  }));
  watch(visibility, (value) => {
    if (value === 'visible') poll();
  });
  useIntervalFn(() => {
    input.now = clock();
  }, CLOCK_MS);
  useIntervalFn(poll, HEALTH_POLL_MS);
  poll();

  const remoteHost = new URL(remoteOrigin).hostname;
  const status = computed(() =>
    summarizeDesktopStatus(
      deriveSegments(
        { ...input, online: online.value, healthFailed: input.failures >= FAILURES_SHOWN, firstRun: firstRunDownload.value },
        { remoteHost },
      ),
    ),
  );
  return { status, poll };
}
