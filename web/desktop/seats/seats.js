// The user's seats, cached in memory and in local storage so the desktop guard decides quickly
// and offline; the onboarded marks; the remembered last seat.
import { storedSession } from '@/auth/stored-session.js';
import { readItem, readJson, writeItem } from '@/page-storage.js';

export const SEAT_ORDER = ['operator', 'counsel', 'portfolio', 'marketplace'];
export const SEATS_KEY_PREFIX = 'corvantine:desktop-seats:v1:';
export const ONBOARDED_KEY_PREFIX = 'corvantine:desktop-onboarded:v1:';
export const LAST_SEAT_KEY = 'corvantine:desktop-last-seat:v1';
export const MEMORY_FRESH_MS = 300000;
export const STORED_MAX_AGE_MS = 10080 * 60000;
export const STORED_MAX_FUTURE_MS = 60000;
export const ONBOARDING_QUESTION_MS = 1500;

const COUNSEL_ROLES = new Set(['attorney', 'counsel', 'owner', 'admin', 'paralegal']);
const clean = (value) => (typeof value === 'string' ? value.trim().toLowerCase() : '');

// Seats from the memberships answer, or null when it holds no list of memberships.
export function deriveSeats(answer) {
  const memberships = answer?.memberships;
  if (!Array.isArray(memberships)) return null;
  const seats = new Set(['marketplace']);
  for (const membership of memberships) {
    const kind = clean(membership?.organization?.kind ?? membership?.kind);
    const roles = [membership?.roles ?? membership?.role ?? []].flat().map(clean);
    if (kind === 'operator') seats.add('operator');
    if (kind === 'firm' && roles.some((role) => COUNSEL_ROLES.has(role))) seats.add('counsel');
    if (kind === 'bank' || kind === 'processor') seats.add('portfolio');
  }
  return SEAT_ORDER.filter((seat) => seats.has(seat));
}

export function isWebSeatUser(seats) {
  return Array.isArray(seats) && !seats.includes('operator') && (seats.includes('portfolio') || seats.includes('counsel'));
}

export function readCachedSeats(storage, userId, now) {
  const entry = readJson(storage, SEATS_KEY_PREFIX + userId);
  if (!entry || !Array.isArray(entry.seats) || !entry.seats.every((s) => typeof s === 'string')) return null;
  if (typeof entry.at !== 'number' || now - entry.at > STORED_MAX_AGE_MS || entry.at - now > STORED_MAX_FUTURE_MS) {
    return null;
  }
  return entry.seats;
}

// The cached seats of the user whose session is stored, or null: what views show without asking.
export function storedUserSeats(storage, now = Date.now()) {
  const userId = storedSession(storage)?.userId;
  return userId ? readCachedSeats(storage, userId, now) : null;
}

export function writeCachedSeats(storage, userId, seats, now) {
  writeItem(storage, SEATS_KEY_PREFIX + userId, JSON.stringify({ seats, at: now }));
}

export function isRetryableAuthError(error) {
  if (!error) return false;
  if (error.name === 'AuthRetryableFetchError' || error.status === 0) return true;
  return /failed to fetch|network|load failed|timed? ?out/i.test(String(error.message ?? ''));
}

// The signed-in user's id; offline, or when the service cannot be reached, the stored one.
export async function signInUserId({ authClient, storage, isOnline }) {
  const stored = () => storedSession(storage)?.userId ?? null;
  try {
    const { data, error } = await authClient.auth.getSession();
    const id = data?.session?.user?.id;
    if (typeof id === 'string' && id) return id;
    return !isOnline() || isRetryableAuthError(error) ? stored() : null;
  } catch {
    return isOnline() ? null : stored();
  }
}

// `fetchMemberships` gives the answer of GET "/api/orgs/memberships".
export function createSeatDirectory({ fetchMemberships, storage, now = Date.now }) {
  let memory = null;
  let refreshing = false;

  async function lookUp() {
    try {
      return deriveSeats(await fetchMemberships());
    } catch {
      return null;
    }
  }

  function remember(userId, seats) {
    memory = { userId, at: now(), seats };
    if (seats) writeCachedSeats(storage, userId, seats, now());
  }

  async function refresh(userId) {
    refreshing = true;
    try {
      const seats = await lookUp();
      if (seats) remember(userId, seats);
    } finally {
      refreshing = false;
    }
  }

  return {
    async desktopSeats(userId) {
      if (!userId) return null;
      if (memory && memory.userId === userId && now() - memory.at < MEMORY_FRESH_MS) return memory.seats;
      const stored = readCachedSeats(storage, userId, now());
      if (stored) {
        memory = { userId, at: now(), seats: stored };
        if (!refreshing) refresh(userId);
        return stored;
      }
      const seats = await lookUp();
      remember(userId, seats);
      return seats;
    },
  };
}

// Where a new user starts ("/onboarding/account" or "/onboarding/operator"), or null. The
// question is bounded so a slow answer never holds a navigation; it is asked again next time.
export function createOnboardingHomes({ askSession, storage, timeoutMs = ONBOARDING_QUESTION_MS }) {
  const onboarded = new Set();

  function markOnboarded(userId) {
    onboarded.add(userId);
    writeItem(storage, ONBOARDED_KEY_PREFIX + userId, '1');
  }

  return async function onboardingHome(userId, seats) {
    if (!userId || onboarded.has(userId) || isWebSeatUser(seats)) return null;
    if (readItem(storage, ONBOARDED_KEY_PREFIX + userId) === '1') {
      onboarded.add(userId);
      return null;
    }
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), timeoutMs);
    });
    try {
      const answer = await Promise.race([Promise.resolve().then(askSession), late]);
      if (answer?.needsOnboarding === true && typeof answer.onboardingHome === 'string') return answer.onboardingHome;
      if (answer?.needsOnboarding === false) markOnboarded(userId);
      return null;
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  };
}

export function rememberSeat(path, storage) {
  const under = (root) => path === root || path.startsWith(`${root}/`);
  if (under('/orchestrators') || under('/dashboard')) writeItem(storage, LAST_SEAT_KEY, 'operator');
}

export function lastSeat(storage) {
  const value = readItem(storage, LAST_SEAT_KEY);
  return value === 'operator' || value === 'counsel' ? value : null;
}
