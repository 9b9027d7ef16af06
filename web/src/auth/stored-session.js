// The sign-in client's session as it keeps it in local storage ("sb-<project>-auth-token"), read
// without the client: the desktop guard decides by it while offline, and a decision on a held
// change carries its user's name. One rule for both: the first entry in key order that holds a
// user id and a refresh token.
import { readJson, storageKeys } from '../page-storage.js';

const isSessionKey = (key) => typeof key === 'string' && key.startsWith('sb-') && key.endsWith('-auth-token');
const filled = (value) => typeof value === 'string' && value.trim() !== '';

function nameOf(user) {
  const name = [user.user_metadata?.full_name, user.user_metadata?.name, user.email].find(filled);
  return name ? name.trim() : '';
}

// { userId, name } of the stored session ('' when the user has no name), or null.
export function storedSession(storage) {
  for (const key of storageKeys(storage).sort()) {
    if (!isSessionKey(key)) continue;
    const entry = readJson(storage, key);
    const user = entry?.user;
    if (typeof user?.id === 'string' && user.id && typeof entry.refresh_token === 'string' && entry.refresh_token) {
      return { userId: user.id, name: nameOf(user) };
    }
  }
  return null;
}
