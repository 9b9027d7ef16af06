import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  base64url,
  desktopSignInUrl,
  failureReason,
  finishDesktopSignIn,
  PENDING_SIGN_IN_KEY,
  signInFailureText,
  startDesktopSignIn,
} from '@desktop/links/sign-in-handshake.js';
import { memoryStorage } from '../fakes.js';

const s256 = (text) => createHash('sha256').update(text).digest('base64url');

describe('starting a desktop sign-in', () => {
  it('keeps a 43-character verifier and gives its S256 challenge and a 22-character state', async () => {
    const storage = memoryStorage();
    const { challenge, state } = await startDesktopSignIn(storage, '/build', { now: () => 1234 });
    const record = JSON.parse(storage.getItem(PENDING_SIGN_IN_KEY));
    expect(record).toEqual({ verifier: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/), state, next: '/build', at: 1234 });
    expect(state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(challenge).toBe(s256(record.verifier));
    const again = await startDesktopSignIn(storage, '');
    expect(JSON.parse(storage.getItem(PENDING_SIGN_IN_KEY)).state).toBe(again.state);
    expect(again.state).not.toBe(state);
  });

  it('writes base64url without padding', () => {
    expect(base64url(new Uint8Array([251, 255, 191]))).toBe('-_-_');
    expect(base64url(new Uint8Array([1]))).toBe('AQ');
  });

  it.each([
    ['https://app.corvantine.example', 'signup', 'https://app.corvantine.example/desktop-sign-in?challenge=C&state=S&intent=signup'],
    ['https://app.corvantine.example//', 'login', 'https://app.corvantine.example/desktop-sign-in?challenge=C&state=S&intent=login'],
    ['http://127.0.0.1:54380', 'other', 'http://127.0.0.1:54380/desktop-sign-in?challenge=C&state=S&intent=login'],
  ])('sign-in URL on %s (%s)', (origin, intent, url) => {
    expect(desktopSignInUrl(origin, 'C', 'S', intent)).toBe(url);
  });
});

describe('finishing a desktop sign-in', () => {
  const NOW = 10_000_000;
  const record = (extra = {}) => JSON.stringify({ verifier: 'v'.repeat(43), state: 's'.repeat(22), next: '/build', at: NOW, ...extra });
  it.each([
    ['no record', null, { reason: 'no_pending_sign_in' }, false],
    ['not JSON', '{', { reason: 'no_pending_sign_in' }, true],
    ['no verifier', record({ verifier: 1 }), { reason: 'no_pending_sign_in' }, true],
    ['another state', record({ state: 'x'.repeat(22) }), { reason: 'state_mismatch' }, true],
    ['31 minutes old', record({ at: NOW - 31 * 60000 }), { reason: 'sign_in_expired' }, false],
    ['time not a number', record({ at: '1' }), { reason: 'sign_in_expired' }, false],
    ['fresh', record(), { verifier: 'v'.repeat(43), next: '/build' }, false],
  ])('%s', (_name, stored, result, stays) => {
    const storage = memoryStorage(stored === null ? {} : { [PENDING_SIGN_IN_KEY]: stored });
    expect(finishDesktopSignIn(storage, { code: 'c'.repeat(40), state: 's'.repeat(22) }, NOW)).toEqual(result);
    expect(storage.getItem(PENDING_SIGN_IN_KEY) !== null).toBe(stays);
  });
});

describe('failure reasons and texts', () => {
  it.each([
    ['refusal in data', { data: { refusal: 'code_expired' }, status: 400 }, 'code_expired'],
    ['refusal in data.data', { data: { data: { refusal: 'code_used' } }, statusCode: 400 }, 'code_used'],
    ['no status at all', new TypeError('Failed to fetch'), 'host_unreachable'],
    ['status 0', { status: 0, message: 'x' }, 'host_unreachable'],
    ['response status only', { response: { status: 502 }, message: 'Bad gateway' }, 'Bad gateway'],
    ['status without message', { status: 500, message: '' }, 'sign_in_failed'],
  ])('%s', (_name, error, reason) => expect(failureReason(error)).toBe(reason));

  const ORIGIN = 'https://app.corvantine.example';
  it.each([
    ['host_unreachable', 'https://alt.example/', "Can't reach alt.example. Your network or a filter may be blocking it. Check your connection, then choose Sign in again."],
    ['host_unreachable', '', "Can't reach app.corvantine.example. Your network or a filter may be blocking it. Check your connection, then choose Sign in again."],
    ['sign_in_expired', ORIGIN, 'That sign-in took too long. Choose Sign in again.'],
    ['code_expired', ORIGIN, 'That sign-in took too long. Choose Sign in again.'],
    ['state_mismatch', ORIGIN, 'Signing in did not finish (state_mismatch). Choose Sign in again.'],
    [undefined, ORIGIN, 'Signing in did not finish (sign_in_failed). Choose Sign in again.'],
  ])('%s', (reason, origin, text) => expect(signInFailureText(reason, origin, ORIGIN)).toBe(text));
});
