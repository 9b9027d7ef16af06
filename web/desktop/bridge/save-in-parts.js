import { invokeShell } from './bridge.js';

// The web view hands one large request body to the shell several times more slowly than the
// same bytes as many smaller requests sent at once. So a large download reaches `save_download`
// as a save in parts: "begin" (with the length) gives the save's id, each part carries its
// offset, and "finish" gives the saved path. The shell writes every part at its place and fails
// the whole save when any part is missing, repeated or out of place.
export const PART_BYTES = 2 * 1024 * 1024;
export const PARTS_IN_FLIGHT = 32;

const FILENAME = 'x-corvantine-filename';
const STEP = 'x-corvantine-save-step';
const NO_BYTES = new Uint8Array(0);

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(bytes);
}

// Saves `bytes` under `name` through the shell; gives the saved path.
export async function saveThroughShell(bytes, name, win, { partBytes = PART_BYTES, inFlight = PARTS_IN_FLIGHT } = {}) {
  const body = asBytes(bytes);
  if (body.byteLength <= partBytes) {
    return invokeShell('save_download', body, { headers: { [FILENAME]: name } }, win);
  }
  const id = await invokeShell('save_download', NO_BYTES, {
    headers: { [FILENAME]: name, [STEP]: 'begin', 'x-corvantine-save-length': String(body.byteLength) },
  }, win);
  let next = 0;
  let failure = null;
  // Each sender takes the next part until none is left or one has failed.
  const sender = async () => {
    while (failure === null && next < body.byteLength) {
      const offset = next;
      next = Math.min(body.byteLength, offset + partBytes);
      try {
        await invokeShell('save_download', body.subarray(offset, next), {
          headers: { [STEP]: 'part', 'x-corvantine-save-id': id, 'x-corvantine-save-offset': String(offset) },
        }, win);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  const senders = Math.min(inFlight, Math.ceil(body.byteLength / partBytes));
  await Promise.all(Array.from({ length: senders }, sender));
  // Finished in every case, so that the shell lets go of the save at once. The shell alone knows
  // whether every byte arrived: a part whose answer was lost may still have been written. A
  // failed save reports the first part's failure, which says more than "incomplete".
  return invokeShell('save_download', NO_BYTES, {
    headers: { [STEP]: 'finish', 'x-corvantine-save-id': id },
  }, win).catch((error) => {
    throw failure === null ? error : failure.error;
  });
}
