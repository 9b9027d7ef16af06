// The remote site's pages that hand links to the desktop app: what they accept and the links
// and texts they make.
import { DESKTOP_HOME, sanitizeNextPath } from '../seats/route-paths.js';

export const HANDOFF_DELAY_MS = 400;
const STATE = /^[A-Za-z0-9_-]{16,128}$/;

const first = (value) => (Array.isArray(value) ? value[0] : value);
const textOf = (value) => (typeof first(value) === 'string' ? first(value) : '');

// The sign-in request the desktop app sent, or null when it did not come from the app.
export function signInRequest(query) {
  const challenge = textOf(query.challenge);
  const state = textOf(query.state);
  if (challenge.length !== 43 || !STATE.test(state)) return null;
  return { challenge, state, intent: textOf(query.intent) === 'signup' ? 'signup' : 'login' };
}

export function confirmationPath({ challenge, state, intent }) {
  return `/desktop-sign-in?${new URLSearchParams({ challenge, state, intent })}`;
}

// Where a signed-out user signs in first, coming back here afterwards.
export function signInPagePath(req, { choose = false } = {}) {
  const query = new URLSearchParams({ next: confirmationPath(req) });
  if (choose) query.set('choose', '1');
  return `/auth/${req.intent === 'signup' ? 'signup' : 'login'}?${query}`;
}

export function sessionLink(code, state) {
  return `corvantine://session?${new URLSearchParams({ code, state })}`;
}

export function connectLink(key, remoteOrigin) {
  return `corvantine://connect?key=${encodeURIComponent(key)}&host=${encodeURIComponent(remoteOrigin)}`;
}

// The provider's answer turned into the app's auth link, or the failure text.
export function providerReturn(query) {
  const failure = textOf(query.error_description) || textOf(query.error);
  const code = textOf(query.code);
  if (failure) return { failure };
  if (!code) return { failure: 'The provider did not return a sign-in code. Go back to the app and try again.' };
  const link = new URLSearchParams({ code });
  const provider = textOf(query.provider);
  const next = textOf(query.next);
  if (provider) link.set('provider', provider);
  if (next) link.set('next', next);
  return { link: `corvantine://auth?${link}` };
}

export const statusOf = (error) => error?.status ?? error?.statusCode ?? error?.response?.status ?? 0;

// The in-app path a sign-in page goes on to: a sanitized `next`, else the given default.
export function nextAfterSignIn(query, fallback = '/') {
  return sanitizeNextPath(query.next, { webOnlyTest: false }) || fallback;
}

const AUTH_CODE = /^[A-Za-z0-9_-]{1,512}$/;

// The sign-in code an auth link brought back from a provider, or null when there is none in the
// form the app hands over.
export function confirmCode(query) {
  const code = textOf(query.code);
  return AUTH_CODE.test(code) ? code : null;
}

// What "/auth/confirm" says when the sign-in client refuses the code. The client's own messages are
// written for developers; the service's short code is kept for support.
export function confirmFailureText(error) {
  if (error?.name === 'AuthPKCECodeVerifierMissingError') {
    return 'This sign-in was started in another browser or on another device. Start signing in again here.';
  }
  const code = typeof error?.code === 'string' && /^[a-z0-9_]{1,64}$/.test(error.code) ? error.code : 'sign_in_failed';
  return `The sign-in code was not accepted (${code}). Start signing in again.`;
}

// Where "/auth/confirm" goes once the code is exchanged: the sanitized `next`, else the desktop
// app's home or the site's root.
export function afterConfirmPath(query, { desktop }) {
  if (desktop) return sanitizeNextPath(query.next) || DESKTOP_HOME;
  return nextAfterSignIn(query);
}
