import { describe, expect, it } from 'vitest';
import {
  connectLink,
  nextAfterSignIn,
  providerReturn,
  sessionLink,
  signInPagePath,
  signInRequest,
} from '@desktop/browser/handoff.js';
import { platformText } from '@/platform-words.js';

const C43 = 'c'.repeat(43);
const S16 = 's'.repeat(16);

describe('the sign-in confirmation request', () => {
  it.each([
    [{ challenge: C43, state: S16, intent: 'signup' }, { challenge: C43, state: S16, intent: 'signup' }],
    [{ challenge: C43, state: S16, intent: 'anything' }, { challenge: C43, state: S16, intent: 'login' }],
    [{ challenge: 'c'.repeat(42), state: S16 }, null],
    [{ challenge: C43, state: 's'.repeat(15) }, null],
    [{ challenge: C43, state: 's'.repeat(129) }, null],
    [{ challenge: C43, state: `${'s'.repeat(16)}'` }, null],
    [{ state: S16 }, null],
  ])('%o', (query, request) => expect(signInRequest(query)).toEqual(request));

  it('sends a signed-out user to sign in with a next that leads back', () => {
    const req = { challenge: C43, state: S16, intent: 'signup' };
    const path = signInPagePath(req);
    const url = new URL(path, 'https://site.example');
    expect(url.pathname).toBe('/auth/signup');
    expect(url.searchParams.get('next')).toBe(`/desktop-sign-in?challenge=${C43}&state=${S16}&intent=signup`);
    expect(new URL(signInPagePath({ ...req, intent: 'login' }, { choose: true }), 'https://x.example').searchParams.get('choose')).toBe('1');
  });
});

describe('links handed to the app', () => {
  it('session and connect links', () => {
    expect(sessionLink('abc_-', S16)).toBe(`corvantine://session?code=abc_-&state=${S16}`);
    expect(connectLink('cv_a+b/c', 'https://app.corvantine.example')).toBe(
      'corvantine://connect?key=cv_a%2Bb%2Fc&host=https%3A%2F%2Fapp.corvantine.example',
    );
  });

  it.each([
    [{ code: 'abc' }, { link: 'corvantine://auth?code=abc' }],
    [{ code: 'abc', provider: 'github', next: '/a b' }, { link: 'corvantine://auth?code=abc&provider=github&next=%2Fa+b' }],
    [{ error_description: 'Access denied by user' }, { failure: 'Access denied by user' }],
    [{ error: 'access_denied', code: 'abc' }, { failure: 'access_denied' }],
    [{}, { failure: 'The provider did not return a sign-in code. Go back to the app and try again.' }],
  ])('provider return %o', (query, outcome) => expect(providerReturn(query)).toEqual(outcome));
});

describe('where the sign-in pages go next', () => {
  it.each([
    ['/connect-app', '/connect-app'],
    [`/desktop-sign-in?challenge=${C43}&state=${S16}`, `/desktop-sign-in?challenge=${C43}&state=${S16}`],
    ['https://evil.example/', '/'],
    ['//evil.example/x', '/'],
    ['/\\evil.example', '/'],
    ['\\\\evil.example', '/'],
    ['/\t/evil.example', '/'],
    ['/\n/evil.example', '/'],
    ['/\u0000/evil.example', '/'],
    ['javascript:alert(1)', '/'],
    ['JAVASCRIPT:alert(1)', '/'],
    [' /connect-app', '/'],
    ['data:text/html,<script>alert(1)</script>', '/'],
    ['http:evil.example', '/'],
    [['//evil.example', '/connect-app'], '/'],
    [undefined, '/'],
    ['/admin/users', '/'],
  ])('%j → %s', (next, path) => {
    const target = nextAfterSignIn({ next });
    expect(target).toBe(path);
    // Whatever is given, the page stays on its own origin.
    expect(new URL(target, 'https://site.example').origin).toBe('https://site.example');
  });
});

describe('platform words', () => {
  it.each([
    ['Sign in to the Mac app', 'Sign in to the desktop app'],
    ['Send key to the Mac app', 'Send key to the desktop app'],
    ["This Mac's local helper didn't answer", "This computer's local helper didn't answer"],
    ['Corvantine on your Mac asked to sign in as ', 'Corvantine on your computer asked to sign in as '],
    ['Corvantine for Mac is for operators', 'Corvantine for Linux is for operators'],
    ['check Console.app for', 'check the system journal (journalctl --user) for'],
    ['Inside the Corvantine Mac app this cannot normally happen', 'Inside the Corvantine desktop app this cannot normally happen'],
    ["Opens the Mac's folder picker", "Opens this computer's folder picker"],
  ])('%s', (mac, here) => expect(platformText(mac)).toBe(here));
});
