import { platformText } from '@/platform-words.js';
import { DESKTOP_HOME, sanitizeNextPath } from '../seats/route-paths.js';
import { handledLinks } from './handled-links.js';
import { failureReason, finishDesktopSignIn, isSessionLink } from './sign-in-handshake.js';

export const SESSION_EVENT = 'corvantine-session';
export const SESSION_FAILED_EVENT = 'corvantine-session-failed';

// "Corvantine for Mac — YYYY-MM-DD", in this platform's words.
export function desktopKeyName(date = new Date()) {
  return platformText(`Corvantine for Mac — ${date.toISOString().slice(0, 10)}`);
}
export const DESKTOP_KEY_SCOPES = ['read', 'write'];

class SignInFailure extends Error {
  constructor(reason) {
    super(reason);
    this.reason = reason;
  }
}

// The remote origin the page signs in with: where the console's link points, else the default.
export async function remoteOriginOf(win, config) {
  try {
    const origin = await win.__corvantineAppNet?.hostOrigin?.();
    if (typeof origin === 'string' && origin) return origin;
  } catch {
    // Fall back below.
  }
  return config.defaultRemoteOrigin;
}

// Makes sure the console holds a desktop key of the signed-in account. A key is minted only when
// the console answered that it runs and is not linked, and at most once per page load; any
// failure ends the step quietly (the status bar and the guard show the outcome).
export function createConsoleLinker({ win, config, request, now = () => new Date() }) {
  let minted = false;
  return async function linkConsole() {
    let connection;
    try {
      connection = await request('/api/app/connection');
    } catch {
      return;
    }
    if (connection?.ok !== true || connection.connected !== false || minted) return;
    minted = true;
    try {
      const answer = await request('/api/settings/api-keys', {
        method: 'POST',
        body: { name: desktopKeyName(now()), scopes: DESKTOP_KEY_SCOPES },
      });
      if (typeof answer?.api_key !== 'string' || !answer.api_key) return;
      const host = await remoteOriginOf(win, config);
      await request('/api/app/connection', { method: 'PUT', body: { host, key: answer.api_key } });
    } catch {
      // Silent by design.
    }
  };
}

// The session-link step: takes the one-time code the shell hands over, checks it against the
// pending sign-in, exchanges it and gives the tokens to the sign-in client.
// A code is good for one exchange, so a repeat is dropped without a word: a reload must not
// turn it into a "no_pending_sign_in" failure.
export const HANDLED_CODES_KEY = 'corvantine:desktop-session-codes:v1';

export function installSessionLinks({ win, storage, sessionStorage, router, request, authClient, linkConsole, now = Date.now }) {
  let running = false;
  const handled = handledLinks(sessionStorage, HANDLED_CODES_KEY);

  const fail = (reason) => win.dispatchEvent(new CustomEvent(SESSION_FAILED_EVENT, { detail: { reason } }));

  async function exchange(payload) {
    const pending = finishDesktopSignIn(storage, payload, now());
    if (pending.reason) throw new SignInFailure(pending.reason);
    const answer = await request('/api/auth/desktop-session/exchange', {
      method: 'POST',
      body: { code: payload.code, verifier: pending.verifier },
    });
    const access = answer?.access_token;
    const refresh = answer?.refresh_token;
    if (typeof access !== 'string' || !access || typeof refresh !== 'string' || !refresh) {
      throw new SignInFailure('exchange_malformed');
    }
    if (typeof authClient?.auth?.setSession !== 'function') throw new SignInFailure('supabase_unavailable');
    const { error } = await authClient.auth.setSession({ access_token: access, refresh_token: refresh });
    if (error) throw error;
    await linkConsole().catch(() => {});
    await router.replace(sanitizeNextPath(pending.next) || DESKTOP_HOME);
  }

  async function receive(payload) {
    if (!isSessionLink(payload) || running) return;
    if (handled.has(payload.code)) return;
    handled.add(payload.code);
    delete win.__corvantineSessionLink;
    running = true;
    try {
      await exchange(payload);
    } catch (error) {
      fail(error instanceof SignInFailure ? error.reason : failureReason(error));
    } finally {
      running = false;
    }
  }

  win.addEventListener(SESSION_EVENT, (event) => receive(event.detail));
  return {
    // Once the page has mounted: a link that arrived before it.
    mounted: () => receive(win.__corvantineSessionLink),
  };
}
