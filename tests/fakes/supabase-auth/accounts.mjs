// The hosted sign-in service's users and sessions: passwords, access tokens (HS256 JWTs with an
// expiry) and refresh tokens that rotate on use, as GoTrue keeps them.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';

import { signJwt, verifyJwt } from './jwt.mjs';

export const ACCESS_TTL_SECONDS = 3600;

function hashPassword(password, salt = randomBytes(16)) {
  return { salt, hash: scryptSync(password, salt, 32) };
}

export function createAccounts({ jwtSecret = randomBytes(32).toString('hex'), now = Date.now } = {}) {
  const users = new Map(); // id → { user, password }
  const byEmail = new Map(); // e-mail → id
  const refreshTokens = new Map(); // token → { userId, sessionId, revoked }
  const endedSessions = new Set();

  const seconds = () => Math.floor(now() / 1000);

  function publicUser(id) {
    return structuredClone(users.get(id).user);
  }

  function addUser({ email, password, data = {} }) {
    const address = String(email).trim().toLowerCase();
    if (byEmail.has(address)) return null;
    const id = randomUUID();
    const at = new Date(now()).toISOString();
    const user = {
      id,
      aud: 'authenticated',
      role: 'authenticated',
      email: address,
      email_confirmed_at: at,
      confirmed_at: at,
      last_sign_in_at: null,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: data,
      identities: [],
      created_at: at,
      updated_at: at,
    };
    users.set(id, { user, password: hashPassword(password) });
    byEmail.set(address, id);
    return publicUser(id);
  }

  function issueSession(userId, sessionId = randomUUID()) {
    const iat = seconds();
    const exp = iat + ACCESS_TTL_SECONDS;
    const user = users.get(userId).user;
    user.last_sign_in_at = new Date(now()).toISOString();
    const access = signJwt(
      { aud: 'authenticated', exp, iat, sub: userId, email: user.email, role: 'authenticated', session_id: sessionId },
      jwtSecret,
    );
    const refresh = randomBytes(24).toString('base64url');
    refreshTokens.set(refresh, { userId, sessionId, revoked: false });
    return {
      access_token: access,
      token_type: 'bearer',
      expires_in: ACCESS_TTL_SECONDS,
      expires_at: exp,
      refresh_token: refresh,
      user: publicUser(userId),
    };
  }

  function signIn(email, password) {
    const id = byEmail.get(String(email ?? '').trim().toLowerCase());
    if (!id || typeof password !== 'string') return null;
    const stored = users.get(id).password;
    const { hash } = hashPassword(password, stored.salt);
    return timingSafeEqual(hash, stored.hash) ? issueSession(id) : null;
  }

  // A refresh token works once; its session goes on under a new pair.
  function refresh(token) {
    const entry = refreshTokens.get(token);
    if (!entry || entry.revoked || endedSessions.has(entry.sessionId)) return null;
    entry.revoked = true;
    return issueSession(entry.userId, entry.sessionId);
  }

  // The user of a valid, unexpired access token whose session has not been signed out.
  function userOf(accessToken) {
    const claims = verifyJwt(accessToken, jwtSecret, seconds());
    if (!claims || endedSessions.has(claims.session_id) || !users.has(claims.sub)) return null;
    return publicUser(claims.sub);
  }

  function signOut(accessToken) {
    const claims = verifyJwt(accessToken, jwtSecret, seconds());
    if (!claims) return false;
    endedSessions.add(claims.session_id);
    return true;
  }

  return { addUser, signIn, issueSession, refresh, userOf, signOut, userById: (id) => (users.has(id) ? publicUser(id) : null) };
}
