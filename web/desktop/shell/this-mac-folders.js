// The "This Mac" group of the page that links an app: folders the console knows about, and the
// folders linked from this page before.
import { readJson, writeItem } from '@/page-storage.js';

export const LINKED_FOLDERS_KEY = 'corvantine:linked-folders:v1';
export const MAX_REMEMBERED = 20;
export const PICKING_TEXT = 'Waiting for the folder picker…';
export const PICK_HINT = "Opens the Mac's folder picker";

const folderPath = (entry) => (typeof entry === 'string' ? entry : entry?.path);
const usable = (path) => typeof path === 'string' && path.startsWith('/');

export function rememberedFolders(storage) {
  const list = readJson(storage, LINKED_FOLDERS_KEY);
  return Array.isArray(list) ? list.filter(usable) : [];
}

// Puts a folder at the top of the remembered list and gives the new list.
export function rememberFolder(storage, path) {
  const list = [path, ...rememberedFolders(storage).filter((p) => p !== path)].slice(0, MAX_REMEMBERED);
  // The list is a convenience: where storage refuses, the link itself stands.
  writeItem(storage, LINKED_FOLDERS_KEY, JSON.stringify(list));
  return list;
}

// Remembered folders first, then the console's ("/api/app/local-folders"), each once.
export async function thisMacFolders(request, storage) {
  let reported = [];
  try {
    const answer = await request('/api/app/local-folders');
    reported = Array.isArray(answer?.folders) ? answer.folders.map(folderPath).filter(usable) : [];
  } catch {
    reported = [];
  }
  return [...new Set([...rememberedFolders(storage), ...reported])];
}
