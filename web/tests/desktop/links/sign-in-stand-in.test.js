// @vitest-environment node
// The page's sign-in steps against the stand-in remote service and sign-in service, with the
// unmodified sign-in client: the handshake works end to end, and the stand-in refuses what the
// real services refuse, so a wrong client fails here.
import { createClient } from '@supabase/supabase-js';
import { ofetch } from 'ofetch';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startRemoteService } from '@fakes/remote/server.mjs';
import { challengeOf, startDesktopSignIn } from '@desktop/links/sign-in-handshake.js';
import { installSessionLinks } from '@desktop/links/session-links.js';
import { memoryStorage } from '../fakes.js';

// Real HTTP and password hashing on a shared machine: generous limits.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let remote;
let owner;
let member;
const PASSWORD = 'correct horse';

beforeAll(async () => {
  remote = await startRemoteService();
  owner = remote.addUser({ email: 'owner@corvantine.test', password: PASSWORD, role: 'owner' });
  member = remote.addUser({ email: 'member@corvantine.test', password: PASSWORD, role: 'member' });
});
afterAll(() => remote.close());

const client = () =>
  createClient(remote.origin, remote.anonKey, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    // This Node has no WebSocket, and sign-in never opens the realtime channel.
    realtime: { transport: class NoRealtime {} },
  });
const call = (path, options = {}) => ofetch(`${remote.origin}${path}`, options);
const bearer = (token) => ({ authorization: `Bearer ${token}` });
const refusal = (promise) => promise.then(() => null, (e) => ({ status: e.status, refusal: e.data?.refusal }));

async function signedIn(email) {
  const browser = client();
  const { data, error } = await browser.auth.signInWithPassword({ email, password: PASSWORD });
  expect(error).toBeNull();
  return data.session;
}

async function mintCode(token, challenge) {
  return (await call('/api/auth/desktop-session', { method: 'POST', headers: bearer(token), body: { challenge } })).code;
}

describe('the stand-in sign-in service', () => {
  it('signs up, signs in, refreshes once and signs out with the unmodified client', async () => {
    const browser = client();
    const up = await browser.auth.signUp({ email: 'new@corvantine.test', password: 'secret-1' });
    expect(up.error).toBeNull();
    expect(up.data.session.user.email).toBe('new@corvantine.test');
    expect((await browser.auth.signInWithPassword({ email: 'new@corvantine.test', password: 'wrong!' })).error?.status).toBe(400);
    const { data } = await browser.auth.signInWithPassword({ email: 'new@corvantine.test', password: 'secret-1' });
    const old = data.session.refresh_token;
    expect((await browser.auth.refreshSession()).error).toBeNull();
    expect((await client().auth.refreshSession({ refresh_token: old })).error).not.toBeNull();
    expect((await browser.auth.getUser()).data.user.email).toBe('new@corvantine.test');
    expect((await browser.auth.signOut()).error).toBeNull();
  });

  it('refuses a call without the project key and a forged or expired token', async () => {
    expect(await refusal(call('/auth/v1/user'))).toMatchObject({ status: 401 });
    const session = await signedIn(owner.email);
    const [head, body] = session.access_token.split('.');
    const forged = `${head}.${body}.${'A'.repeat(43)}`;
    const user = (token) => refusal(call('/auth/v1/user', { headers: { apikey: remote.anonKey, ...bearer(token) } }));
    expect(await user(session.access_token)).toBeNull();
    expect(await user(forged)).toMatchObject({ status: 403 });
    remote.advance(3601_000);
    try {
      expect(await user(session.access_token)).toMatchObject({ status: 403 });
    } finally {
      remote.advance(-3601_000);
    }
  });
});

describe('the desktop handshake against the stand-in', () => {
  it('a code minted in the browser becomes a session of the same user on the desktop', async () => {
    const storage = memoryStorage();
    const { challenge, state } = await startDesktopSignIn(storage, '/build');
    const code = await mintCode((await signedIn(owner.email)).access_token, challenge);

    const desktop = client();
    const win = new EventTarget();
    const failures = [];
    win.addEventListener('corvantine-session-failed', (e) => failures.push(e.detail.reason));
    const routed = [];
    const request = (path, options) => call(path, options);
    installSessionLinks({
      win,
      storage,
      router: { replace: async (path) => routed.push(path) },
      request,
      authClient: desktop,
      linkConsole: async () => {},
    });
    win.dispatchEvent(new CustomEvent('corvantine-session', { detail: { code, state } }));
    await expect.poll(() => routed.length + failures.length).toBe(1);
    expect(failures).toEqual([]);
    expect(routed).toEqual(['/build']);
    expect((await desktop.auth.getUser()).data.user.id).toBe(owner.id);
    // The verifier never left except in the exchange body.
    const verifierRequests = remote.requests.filter((r) => r.body.includes('"verifier"'));
    expect(verifierRequests.map((r) => r.url)).toEqual(['/api/auth/desktop-session/exchange']);
  });

  it('refuses codes and keys as the real service does', async () => {
    const token = (await signedIn(owner.email)).access_token;
    const verifier = 'v'.repeat(43);
    const challenge = await challengeOf(verifier);
    const exchange = (code, v = verifier) => refusal(call('/api/auth/desktop-session/exchange', { method: 'POST', body: { code, verifier: v } }));

    expect(await refusal(call('/api/auth/desktop-session', { method: 'POST', body: { challenge } }))).toEqual({ status: 401, refusal: 'not_signed_in' });
    expect(await refusal(call('/api/auth/desktop-session', { method: 'POST', headers: bearer(token), body: { challenge: 'short' } }))).toEqual({ status: 400, refusal: 'challenge_malformed' });

    const code = await mintCode(token, challenge);
    expect(await exchange(code, 'w'.repeat(43))).toEqual({ status: 400, refusal: 'verifier_mismatch' });
    expect(await exchange(code)).toBeNull();
    expect(await exchange(code)).toEqual({ status: 400, refusal: 'code_used' });
    expect(await exchange('x'.repeat(48))).toEqual({ status: 400, refusal: 'code_unknown' });

    const late = await mintCode(token, challenge);
    remote.advance(5 * 60_000 + 1);
    try {
      expect(await exchange(late)).toEqual({ status: 400, refusal: 'code_expired' });
    } finally {
      remote.advance(-(5 * 60_000 + 1));
    }

    const mint = (t) => refusal(call('/api/settings/api-keys', { method: 'POST', headers: bearer(t), body: { name: 'k', scopes: ['read', 'write'] } }));
    expect(await mint(token)).toBeNull();
    expect(await mint((await signedIn(member.email)).access_token)).toEqual({ status: 403, refusal: 'forbidden' });
    expect(await refusal(call('/api/orgs/memberships'))).toEqual({ status: 401, refusal: 'not_signed_in' });
    expect(await refusal(call('/api/v1/desktop/rlo/status', { headers: bearer('cv_unknown') }))).toEqual({ status: 401, refusal: 'key_unknown' });
  });
});
