import { errorText, invokeShell, shellBridge } from '../bridge/bridge.js';

export const PICK_TITLE = 'Choose the folder to link';
export const PICK_FAILED = 'The folder picker could not open. Try again in a moment.';

// The shell answers an unknown or forbidden command with texts like these; the platform's own
// dialog can then still be asked.
const FALLBACK_ERROR = /not found|unknown command|not allowed|isn't allowed/i;

function answerToResult(answer) {
  if (answer === null || answer === undefined || answer === '') return { kind: 'cancelled' };
  // eslint-disable-next-line no-control-regex
  if (typeof answer === 'string' && answer.startsWith('/') && !/[\u0000-\u001f]/.test(answer)) {
    return { kind: 'picked', path: answer };
  }
  return { kind: 'failed', message: PICK_FAILED };
}

// A native folder pick: "picked" (path), "cancelled", "failed" (message) or "unavailable".
// Calls made while the dialog is open share it.
export function createFolderPicker(win = globalThis.window) {
  let open = null;

  async function pick() {
    let answer;
    try {
      answer = await invokeShell('pick_folder', { title: PICK_TITLE }, undefined, win);
    } catch (error) {
      if (!FALLBACK_ERROR.test(errorText(error))) return { kind: 'failed', message: PICK_FAILED };
      try {
        answer = await invokeShell(
          'plugin:dialog|open',
          { options: { directory: true, multiple: false, title: PICK_TITLE } },
          undefined,
          win,
        );
      } catch {
        return { kind: 'failed', message: PICK_FAILED };
      }
    }
    return answerToResult(answer);
  }

  function pickLocalFolder() {
    if (!shellBridge(win)) return Promise.resolve({ kind: 'unavailable' });
    open ??= pick().finally(() => {
      open = null;
    });
    return open;
  }

  return {
    pickLocalFolder,
    async pickLocalFolderPath() {
      const result = await pickLocalFolder();
      return result.kind === 'picked' ? result.path : null;
    },
  };
}
