import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createOnboardingHomes,
  createSeatDirectory,
  deriveSeats,
  lastSeat,
  readCachedSeats,
  rememberSeat,
  signInUserId,
  storedUserSeats,
  writeCachedSeats,
} from '@desktop/seats/seats.js';

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const KEY = 'corvantine:desktop-seats:v1:u1';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

beforeEach(() => vi.useFakeTimers({ now: NOW }));
afterEach(() => vi.useRealTimers());

describe('deriveSeats', () => {
  it.each([
    [{ memberships: [] }, ['marketplace']],
    [{ memberships: [{ organization: { kind: ' Operator ' }, roles: ['member'] }] }, ['operator', 'marketplace']],
    [{ memberships: [{ kind: 'firm', role: 'Paralegal' }] }, ['counsel', 'marketplace']],
    [{ memberships: [{ kind: 'firm', roles: ['viewer'] }] }, ['marketplace']],
    [{ memberships: [{ kind: 'processor' }, { kind: 'operator' }, { kind: 'firm', roles: ['owner'] }] }, ['operator', 'counsel', 'portfolio', 'marketplace']],
    [{ memberships: [null, { organization: {} }] }, ['marketplace']],
    [{ error: 'unauthorized' }, null],
    [null, null],
  ])('%j -> %j', (answer, expected) => expect(deriveSeats(answer)).toEqual(expected));
});

describe('stored seat entry', () => {
  it.each([
    ['1 day old', { seats: ['operator'], at: NOW - DAY }, ['operator']],
    ['exactly 7 days old', { seats: ['operator'], at: NOW - 7 * DAY }, ['operator']],
    ['8 days old', { seats: ['operator'], at: NOW - 8 * DAY }, null],
    ['60 s in the future', { seats: ['operator'], at: NOW + 60_000 }, ['operator']],
    ['2 minutes in the future', { seats: ['operator'], at: NOW + 120_000 }, null],
    ['seats not all text', { seats: ['operator', 1], at: NOW }, null],
    ['time as text', { seats: [], at: String(NOW) }, null],
  ])('%s', (_name, entry, expected) => {
    const storage = memoryStorage({ [KEY]: JSON.stringify(entry) });
    expect(readCachedSeats(storage, 'u1', NOW)).toEqual(expected);
  });

  it('ignores unreadable and refused storage', () => {
    expect(readCachedSeats(memoryStorage({ [KEY]: '{' }), 'u1', NOW)).toBeNull();
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    expect(readCachedSeats(refusing, 'u1', NOW)).toBeNull();
    expect(() => writeCachedSeats(refusing, 'u1', ['operator'], NOW)).not.toThrow();
  });

  it('gives the cached seats of the user whose sign-in session is stored, and none without one', () => {
    const cached = { [KEY]: JSON.stringify({ seats: ['operator'], at: NOW }) };
    const signedIn = { ...cached, 'sb-p-auth-token': JSON.stringify({ refresh_token: 'r', user: { id: 'u1' } }) };
    expect(storedUserSeats(memoryStorage(signedIn), NOW)).toEqual(['operator']);
    expect(storedUserSeats(memoryStorage(cached), NOW)).toBeNull();
  });
});

describe('desktopSeats', () => {
  function directory(storage, answer = { memberships: [{ kind: 'operator' }] }) {
    let release;
    const fetchMemberships = vi.fn(() => new Promise((resolve) => (release = () => resolve(answer))));
    const seats = createSeatDirectory({ fetchMemberships, storage });
    return { seats, fetchMemberships, release: () => release() };
  }

  it('serves a 1-day-old entry at once and refreshes it in the background', async () => {
    const storage = memoryStorage({ [KEY]: JSON.stringify({ seats: ['counsel', 'marketplace'], at: NOW - DAY }) });
    const d = directory(storage);
    expect(await d.seats.desktopSeats('u1')).toEqual(['counsel', 'marketplace']);
    expect(d.fetchMemberships).toHaveBeenCalledTimes(1);
    d.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(storage.getItem(KEY))).toEqual({ seats: ['operator', 'marketplace'], at: NOW });
    expect(await d.seats.desktopSeats('u1')).toEqual(['operator', 'marketplace']);
  });

  it('fetches before answering when the stored entry is 8 days old, then serves memory for 5 minutes', async () => {
    const storage = memoryStorage({ [KEY]: JSON.stringify({ seats: ['counsel'], at: NOW - 8 * DAY }) });
    const d = directory(storage);
    const answered = vi.fn();
    d.seats.desktopSeats('u1').then(answered);
    await vi.advanceTimersByTimeAsync(0);
    expect(answered).not.toHaveBeenCalled();
    d.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(answered).toHaveBeenCalledWith(['operator', 'marketplace']);
    vi.advanceTimersByTime(299_999);
    await d.seats.desktopSeats('u1');
    expect(d.fetchMemberships).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await d.seats.desktopSeats('u1');
    expect(d.fetchMemberships).toHaveBeenCalledTimes(2);
  });

  it('remembers a failed lookup as no seats without storing it, and gives none without a user', async () => {
    const storage = memoryStorage();
    const fetchMemberships = vi.fn(async () => {
      throw new Error('offline');
    });
    const d = createSeatDirectory({ fetchMemberships, storage });
    expect(await d.desktopSeats(null)).toBeNull();
    expect(await d.desktopSeats('u1')).toBeNull();
    expect(await d.desktopSeats('u1')).toBeNull();
    expect(fetchMemberships).toHaveBeenCalledTimes(1);
    expect(storage.length).toBe(0);
  });
});

describe('user id', () => {
  const session = (id, refresh = 'r') => JSON.stringify({ access_token: 'a', refresh_token: refresh, user: { id } });

  const stored = () => memoryStorage({ 'sb-p-auth-token': session('stored') });
  it.each([
    ['a live session', { data: { session: { user: { id: 'live' } } }, error: null }, true, 'live'],
    ['signed out, online', { data: { session: null }, error: null }, true, null],
    ['signed out, offline', { data: { session: null }, error: null }, false, 'stored'],
    ['retryable error', { data: { session: null }, error: { name: 'AuthRetryableFetchError' } }, true, 'stored'],
    ['status 0', { data: { session: null }, error: { status: 0 } }, true, 'stored'],
    ['timed out', { data: { session: null }, error: { message: 'Request Timed out' } }, true, 'stored'],
    ['load failed', { data: { session: null }, error: { message: 'Load failed' } }, true, 'stored'],
    ['another error', { data: { session: null }, error: { message: 'invalid grant', status: 400 } }, true, null],
    ['a throw, online', new Error('boom'), true, null],
    ['a throw, offline', new Error('boom'), false, 'stored'],
  ])('%s', async (_name, answer, online, expected) => {
    const authClient = {
      auth: { getSession: async () => { if (answer instanceof Error) throw answer; return answer; } },
    };
    expect(await signInUserId({ authClient, storage: stored(), isOnline: () => online })).toBe(expected);
  });
});

describe('onboarding home', () => {
  it('bounds the question to 1500 ms and asks again next time', async () => {
    const storage = memoryStorage();
    const answers = [
      new Promise((resolve) => setTimeout(() => resolve({ needsOnboarding: true, onboardingHome: '/onboarding/operator' }), 2000)),
      Promise.resolve({ needsOnboarding: true, onboardingHome: '/onboarding/operator' }),
      Promise.resolve({ needsOnboarding: false }),
    ];
    const askSession = vi.fn(() => answers.shift());
    const home = createOnboardingHomes({ askSession, storage });

    const slow = home('u1', ['operator']);
    await vi.advanceTimersByTimeAsync(1500);
    expect(await slow).toBeNull();
    expect(await home('u1', ['operator'])).toBe('/onboarding/operator');
    expect(await home('u1', ['operator'])).toBeNull();
    expect(storage.getItem('corvantine:desktop-onboarded:v1:u1')).toBe('1');
    expect(await home('u1', ['operator'])).toBeNull();
    expect(askSession).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['no user', null, ['operator'], {}],
    ['a web-seat user', 'u1', ['counsel', 'marketplace'], {}],
    ['a stored mark', 'u1', ['operator'], { 'corvantine:desktop-onboarded:v1:u1': '1' }],
  ])('asks nothing for %s', async (_name, userId, seats, entries) => {
    const askSession = vi.fn();
    const home = createOnboardingHomes({ askSession, storage: memoryStorage(entries) });
    expect(await home(userId, seats)).toBeNull();
    expect(askSession).not.toHaveBeenCalled();
  });
});

describe('last seat', () => {
  it.each([
    ['/dashboard', 'operator'],
    ['/orchestrators/terminal', 'operator'],
    ['/dashboards', null],
    ['/build', null],
  ])('%s remembers %s', (path, expected) => {
    const storage = memoryStorage();
    rememberSeat(path, storage);
    expect(lastSeat(storage)).toBe(expected);
  });

  it('reads only the two seats', () => {
    expect(lastSeat(memoryStorage({ 'corvantine:desktop-last-seat:v1': 'counsel' }))).toBe('counsel');
    expect(lastSeat(memoryStorage({ 'corvantine:desktop-last-seat:v1': 'portfolio' }))).toBeNull();
  });
});
