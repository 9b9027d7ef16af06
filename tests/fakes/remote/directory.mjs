// What the remote service knows beyond sign-in: each user's organisation and role, the desktop
// keys it minted, the onboarding requests the desktop API reports, and each user's notifications.
import { randomBytes } from 'node:crypto';

export const MINTING_ROLES = new Set(['owner', 'admin']);

export function createDirectory() {
  const members = new Map(); // user id → { organization, role, requests }
  const keys = new Map(); // key → { userId, name, scopes, at }
  const notifications = new Map(); // user id → [{ id, type, priority, action_url, read, dismissed }]

  return {
    setMember(userId, { role = 'owner', kind = 'operator', name = 'Corvantine Test Org', requests = [] } = {}) {
      members.set(userId, { organization: { id: `org-${userId.slice(0, 8)}`, name, kind }, role, requests });
    },
    memberOf: (userId) => members.get(userId) ?? null,
    mintKey(userId, name, scopes, at) {
      const key = `cv_${randomBytes(24).toString('base64url')}`;
      keys.set(key, { userId, name, scopes, at });
      return key;
    },
    keyEntry: (key) => keys.get(key) ?? null,
    keys: () => [...keys.entries()].map(([key, entry]) => ({ key, ...entry })),
    addNotification(userId, notification) {
      notifications.set(userId, [...(notifications.get(userId) ?? []), notification]);
    },
    notificationsOf: (userId) => notifications.get(userId) ?? [],
  };
}
