// The desktop sign-in handshake: the session question, minting a one-time code for a signed-in
// user bound to the desktop's S256 challenge, and exchanging it once, with the verifier, for a
// session of that user.
import { createHash, randomBytes } from 'node:crypto';

import { bearerOf, jsonObject, refuse, sendJson } from './http.mjs';

export const CODE_LIFETIME_MS = 5 * 60 * 1000;
const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
const VERIFIER = /^[A-Za-z0-9_-]{43,128}$/;

const s256 = (text) => createHash('sha256').update(text, 'utf8').digest('base64url');

export function authRoutes({ accounts, directory, now }) {
  const codes = new Map(); // code → { challenge, userId, at, used }

  return async function auth(req, res, url, body) {
    const path = url.pathname;
    if (req.method === 'GET' && path === '/api/auth/session') {
      const user = accounts.userOf(bearerOf(req));
      if (!user) sendJson(res, 200, { authenticated: false });
      else sendJson(res, 200, { authenticated: true, user: { id: user.id, email: user.email }, needsOnboarding: false });
      return true;
    }
    if (req.method === 'POST' && path === '/api/auth/desktop-session') {
      const user = accounts.userOf(bearerOf(req));
      if (!user) return refuse(res, 401, 'not_signed_in', 'sign in first'), true;
      const json = jsonObject(body);
      if (!json || typeof json.challenge !== 'string' || !CHALLENGE.test(json.challenge)) {
        return refuse(res, 400, 'challenge_malformed', 'challenge must be 43 base64url characters'), true;
      }
      const code = randomBytes(36).toString('base64url');
      codes.set(code, { challenge: json.challenge, userId: user.id, at: now(), used: false });
      sendJson(res, 200, { code });
      return true;
    }
    if (req.method === 'POST' && path === '/api/auth/desktop-session/exchange') {
      const json = jsonObject(body);
      if (!json || typeof json.code !== 'string' || typeof json.verifier !== 'string' || !VERIFIER.test(json.verifier)) {
        return refuse(res, 400, 'exchange_malformed', 'code and a verifier of 43 to 128 characters are required'), true;
      }
      const entry = codes.get(json.code);
      if (!entry) return refuse(res, 400, 'code_unknown'), true;
      if (entry.used) return refuse(res, 400, 'code_used'), true;
      if (now() - entry.at > CODE_LIFETIME_MS) {
        entry.used = true;
        return refuse(res, 400, 'code_expired'), true;
      }
      if (s256(json.verifier) !== entry.challenge) return refuse(res, 400, 'verifier_mismatch'), true;
      entry.used = true;
      if (!directory.memberOf(entry.userId)) directory.setMember(entry.userId);
      const session = accounts.issueSession(entry.userId);
      sendJson(res, 200, { access_token: session.access_token, refresh_token: session.refresh_token });
      return true;
    }
    return false;
  };
}
