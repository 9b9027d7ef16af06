// A panel's reading of the console: once at once, then every `ms` after the last reading has
// finished, for as long as the panel lives. A reading asked for while one runs joins it, so an
// action's refresh never doubles a poll, and nothing reads again once the panel is gone.
import { useTimeoutPoll } from '@vueuse/core';

export function usePanelReading(read, ms) {
  let running = null;
  const refresh = () => {
    running ??= read().finally(() => {
      running = null;
    });
    return running;
  };
  useTimeoutPoll(refresh, ms, { immediate: true, immediateCallback: true });
  return refresh;
}
