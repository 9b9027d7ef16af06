import { describe, expect, it } from 'vitest';
import { storedSession } from '@/auth/stored-session.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
  };
}

const session = (id, refresh = 'r', user = {}) => JSON.stringify({ access_token: 'a', refresh_token: refresh, user: { id, ...user } });

describe('the stored sign-in session', () => {
  it('takes the first usable stored sign-in entry in key order', () => {
    const storage = memoryStorage({
      'sb-zz-auth-token': session('late'),
      'sb-bb-auth-token': session('no-refresh', ''),
      'other-auth-token': session('other'),
      'sb-cc-auth-token': session('first'),
      'sb-aa-auth-token': '{not json',
    });
    expect(storedSession(storage)?.userId).toBe('first');
    expect(storedSession(memoryStorage())).toBeNull();
  });

  it.each([
    ['the full name first', { user_metadata: { full_name: ' Dana Quill ', name: 'dq' }, email: 'dana@example.com' }, 'Dana Quill'],
    ['then the name', { user_metadata: { full_name: ' ', name: 'dq' }, email: 'dana@example.com' }, 'dq'],
    ['then the e-mail address', { email: 'dana@example.com' }, 'dana@example.com'],
    ['or nothing', {}, ''],
  ])('names the user by %s', (_name, user, expected) => {
    expect(storedSession(memoryStorage({ 'sb-p-auth-token': session('u1', 'r', user) }))).toEqual({ userId: 'u1', name: expected });
  });

  // The name follows the same rule as the id: an entry that is no usable session names nobody.
  it('names nobody from an entry without a user id or a refresh token', () => {
    const storage = memoryStorage({
      'sb-a-auth-token': JSON.stringify({ user: { email: 'stale@example.com' } }),
      'sb-b-auth-token': session('u2', '', { email: 'expired@example.com' }),
    });
    expect(storedSession(storage)).toBeNull();
  });
});
