// The desktop side of signing in through the browser: a random verifier kept in this page, its
// S256 challenge sent out, and the one-time code that comes back checked against the pending
// record before it is exchanged. Unlike the page's other keys, the pending record must be kept:
// a storage that refuses it fails the sign-in at once rather than at its end.
import { readJson } from '@/page-storage.js';

export const PENDING_SIGN_IN_KEY = 'corvantine:desktop-session-pending';
export const PENDING_SIGN_IN_TTL_MS = 1800000;
export const SESSION_CODE = /^[A-Za-z0-9_-]{40,2048}$/;
export const SESSION_STATE = /^[A-Za-z0-9_-]{16,128}$/;

export function base64url(bytes) {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

function randomText(size, cryptoApi) {
  const bytes = new Uint8Array(size);
  cryptoApi.getRandomValues(bytes);
  return base64url(bytes);
}

export async function challengeOf(verifier, cryptoApi = globalThis.crypto) {
  const digest = await cryptoApi.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

// Creates the pending sign-in (replacing an earlier one) and gives its challenge and state.
export async function startDesktopSignIn(storage, next, { cryptoApi = globalThis.crypto, now = Date.now } = {}) {
  const verifier = randomText(32, cryptoApi);
  const state = randomText(16, cryptoApi);
  storage.setItem(PENDING_SIGN_IN_KEY, JSON.stringify({ verifier, state, next: next ?? '', at: now() }));
  return { challenge: await challengeOf(verifier, cryptoApi), state };
}

export function desktopSignInUrl(remoteOrigin, challenge, state, intent) {
  const query = new URLSearchParams({ challenge, state, intent: intent === 'signup' ? 'signup' : 'login' });
  return `${String(remoteOrigin).replace(/\/+$/, '')}/desktop-sign-in?${query}`;
}

export function isSessionLink(payload) {
  return (
    typeof payload?.code === 'string' &&
    typeof payload?.state === 'string' &&
    SESSION_CODE.test(payload.code) &&
    SESSION_STATE.test(payload.state)
  );
}

function readPending(storage) {
  const record = readJson(storage, PENDING_SIGN_IN_KEY);
  return record && typeof record === 'object' ? record : null;
}

// Checks the link against the pending sign-in and consumes it: { verifier, next } or { reason }.
export function finishDesktopSignIn(storage, payload, now) {
  const record = readPending(storage);
  if (!record || typeof record.verifier !== 'string' || typeof record.state !== 'string') {
    return { reason: 'no_pending_sign_in' };
  }
  if (record.state !== payload.state) return { reason: 'state_mismatch' };
  storage.removeItem(PENDING_SIGN_IN_KEY);
  if (typeof record.at !== 'number' || !Number.isFinite(record.at) || now - record.at > PENDING_SIGN_IN_TTL_MS) {
    return { reason: 'sign_in_expired' };
  }
  return { verifier: record.verifier, next: typeof record.next === 'string' ? record.next : '' };
}

// The reason a failed call gives: the service's refusal, "host_unreachable" when no HTTP status
// came back at all, else the error's message.
export function failureReason(error) {
  const data = error?.data;
  if (typeof data?.refusal === 'string' && data.refusal) return data.refusal;
  if (typeof data?.data?.refusal === 'string' && data.data.refusal) return data.data.refusal;
  const statuses = [error?.status, error?.statusCode, error?.response?.status];
  if (!statuses.some((s) => typeof s === 'number' && s > 0)) return 'host_unreachable';
  return typeof error?.message === 'string' && error.message ? error.message : 'sign_in_failed';
}

// An origin as people read it: no scheme, no trailing slashes.
export function hostName(origin) {
  return String(origin ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/\/+$/, '');
}

export function signInFailureText(reason, remoteOrigin, defaultOrigin) {
  const why = typeof reason === 'string' && reason ? reason : 'sign_in_failed';
  if (why === 'host_unreachable') {
    const host = hostName(remoteOrigin) || hostName(defaultOrigin);
    return `Can't reach ${host}. Your network or a filter may be blocking it. Check your connection, then choose Sign in again.`;
  }
  if (why === 'sign_in_expired' || why === 'code_expired') return 'That sign-in took too long. Choose Sign in again.';
  return `Signing in did not finish (${why}). Choose Sign in again.`;
}
