// Whether the user paused the model downloads: one state for the page load, so that the banner,
// the Local models page and the status bar say the same, kept across launches under the paused
// key. Pausing stops every download the page runs, wherever the user pressed Pause.
import { shallowRef } from 'vue';
import { STORAGE_KEYS } from './local-model-set.js';
import { pauseFirstRunDownload } from './first-run-download.js';
import { readItem, writeItem } from '@/page-storage.js';

export const downloadsPaused = shallowRef(false);
const stoppers = new Set();

// What a pause stops besides the first-run download (a page's running pulls); gives the undo.
export function onDownloadsPaused(stop) {
  stoppers.add(stop);
  return () => stoppers.delete(stop);
}

export function readDownloadsPaused(storage) {
  downloadsPaused.value = readItem(storage, STORAGE_KEYS.paused) === '1';
  return downloadsPaused.value;
}

export function pauseDownloads(storage) {
  downloadsPaused.value = true;
  writeItem(storage, STORAGE_KEYS.paused, '1');
  for (const stop of stoppers) stop();
  pauseFirstRunDownload();
}

export function resumeDownloads(storage) {
  downloadsPaused.value = false;
  writeItem(storage, STORAGE_KEYS.paused, null);
}
