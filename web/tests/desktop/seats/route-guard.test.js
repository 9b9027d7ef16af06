import { describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { decideDesktopRoute, desktopHome, installDesktopGuard } from '@desktop/seats/route-guard.js';

const TOKEN = 'T'.repeat(43);
const page = { render: () => null };
const routes = [
  '/',
  '/login',
  '/onboarding',
  '/onboarding/account',
  '/build',
  '/dashboard/onboarding',
  '/dashboard/settings',
  '/orchestrators/terminal',
  '/desktop-connect',
  '/desktop-web-seat',
  '/auth/confirm',
  '/counsel/:rest(.*)*',
  '/about',
].map((path) => ({ path, component: page }));
routes.push({ path: '/brochure', component: page, meta: { layout: 'marketing' } });
routes.push({ path: '/auth/desktop-return', component: page, meta: { browserOnly: true } });

// A router with the guard, for a user described by `user`: id, seats, onboarding home.
async function desktop({ user = {}, onboardToken, desktopSpaStatic = true, start } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes });
  const win = { __corvantineOnboardToken: onboardToken };
  const openOutside = vi.fn();
  const storage = new Map();
  installDesktopGuard(router, {
    config: { desktopSpaStatic, defaultRemoteOrigin: 'https://app.corvantine.example' },
    win,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
    lookups: {
      userId: async () => user.id ?? null,
      seats: async () => user.seats ?? null,
      onboardingHome: async () => user.onboardingHome ?? null,
    },
    openOutside,
  });
  if (start) {
    await router.push(start);
  }
  return { router, openOutside, storage };
}

const operator = { id: 'u1', seats: ['operator', 'marketplace'] };
const both = { id: 'u1', seats: ['operator', 'counsel', 'marketplace'] };
const counselOnly = { id: 'u1', seats: ['counsel', 'marketplace'] };

describe('the desktop guard', () => {
  it.each([
    { name: '/ signed out', to: '/', expected: '/desktop-connect' },
    { name: '/login with next, signed out', to: '/login?next=/build', expected: '/desktop-connect?next=%2Fbuild' },
    { name: '/login with a refused next', to: '/login?next=//evil', expected: '/desktop-connect' },
    { name: 'a desktop page, signed out', to: '/build', expected: '/desktop-connect?next=%2Fbuild' },
    {
      name: 'an onboarding token link, signed out',
      to: `/onboarding?token=${TOKEN}`,
      expected: `/desktop-connect?next=${encodeURIComponent(`/dashboard/onboarding?token=${TOKEN}`)}`,
    },
    {
      name: 'a pending onboarding token, signed out',
      onboardToken: TOKEN,
      to: '/',
      expected: `/desktop-connect?next=${encodeURIComponent(`/dashboard/onboarding?token=${TOKEN}`)}`,
    },
    { name: 'a pending onboarding token, signed in', user: operator, onboardToken: TOKEN, to: '/', expected: `/dashboard/onboarding?token=${TOKEN}` },
    { name: 'a short code, signed in', user: operator, to: '/?code=abc_-1', expected: '/auth/confirm?code=abc_-1' },
    { name: 'a 600-character code', user: operator, to: `/?code=${'c'.repeat(600)}`, expected: '/orchestrators/terminal' },
    { name: '/login with next, signed in', user: operator, to: '/login?next=/dashboard/settings', expected: '/dashboard/settings' },
    { name: 'a marketing page, signed in', user: operator, to: '/brochure', expected: '/orchestrators/terminal' },
    { name: 'a desktop page, signed in', user: operator, to: '/build?tab=1', expected: '/build?tab=1' },
    { name: 'a web-seat user on a desktop page', user: counselOnly, to: '/build', expected: '/desktop-web-seat' },
    { name: 'a web-seat user on /', user: counselOnly, to: '/', expected: '/desktop-web-seat' },
    { name: 'a new user', user: { ...operator, onboardingHome: '/onboarding/account' }, to: '/build', expected: '/onboarding/account' },
    { name: 'an onboarding home, signed in', user: { ...operator, onboardingHome: '/onboarding/account' }, to: '/onboarding/account', expected: '/onboarding/account' },
    { name: 'an onboarding home, signed out', to: '/onboarding/account', expected: '/desktop-connect?next=%2Fonboarding%2Faccount' },
    { name: 'the connect page, signed out', to: '/desktop-connect?next=%2Fbuild', expected: '/desktop-connect?next=%2Fbuild' },
    { name: 'the boot navigation to a counsel page', user: both, to: '/counsel/rlo', expected: '/orchestrators/terminal' },
    // The pages that hand links to the desktop from the browser are never shown in the window.
    { name: 'a browser page, signed in', user: operator, to: '/auth/desktop-return?code=abc', expected: '/orchestrators/terminal' },
    { name: 'a browser page in other letters', user: operator, to: '/Auth/Desktop-Return/?code=abc', expected: '/orchestrators/terminal' },
    { name: 'a browser page, signed out', to: '/auth/desktop-return?code=abc', expected: '/desktop-connect' },
  ])('$name', async ({ user, onboardToken, to, expected }) => {
    const { router } = await desktop({ user, onboardToken });
    await router.push(to);
    // The router writes queries its own way; compare what they mean.
    const { path, query } = router.currentRoute.value;
    expect({ path, query }).toEqual({ path: router.resolve(expected).path, query: router.resolve(expected).query });
  });

  it('hands a counsel page to the browser after boot when the user holds both seats', async () => {
    const { router, openOutside } = await desktop({ user: both, start: '/build' });
    await router.push('/counsel/rlo?x=1');
    expect(openOutside).toHaveBeenCalledWith('https://app.corvantine.example/counsel/rlo?x=1');
    expect(router.currentRoute.value.fullPath).toBe('/build');
    await router.push('/counsel/login');
    expect(router.currentRoute.value.fullPath).toBe('/orchestrators/terminal');
  });

  it('treats a navigation from a neutral page as a boot navigation', async () => {
    const { router, openOutside } = await desktop({ user: both, start: '/build' });
    await router.push('/desktop-connect');
    await router.push('/counsel/rlo');
    expect(openOutside).not.toHaveBeenCalled();
    expect(router.currentRoute.value.fullPath).toBe('/orchestrators/terminal');
  });

  it('remembers the operator seat and does nothing outside the desktop build', async () => {
    const { storage } = await desktop({ user: operator, start: '/dashboard/settings' });
    expect(storage.get('corvantine:desktop-last-seat:v1')).toBe('operator');
    const web = await desktop({ desktopSpaStatic: false, start: '/build' });
    expect(web.router.currentRoute.value.fullPath).toBe('/build');
  });
});

describe('desktopHome', () => {
  it.each([
    [{ signedIn: false }, '/desktop-connect'],
    [{ signedIn: false, onboardToken: 'short' }, '/desktop-connect'],
    [{ signedIn: true, seats: ['portfolio', 'marketplace'] }, '/desktop-web-seat'],
    [{ signedIn: true, seats: ['operator'], onboardingHome: '/onboarding/operator' }, '/onboarding/operator'],
    [{ signedIn: true, seats: ['operator'], onboardingHome: '/elsewhere' }, '/orchestrators/terminal'],
    [{ signedIn: true, seats: null }, '/orchestrators/terminal'],
  ])('%o -> %s', (state, expected) => expect(desktopHome(state)).toBe(expected));

  it('decides nothing for neutral pages', () => {
    expect(decideDesktopRoute({ path: '/auth/confirm', fullPath: '/auth/confirm?code=x', query: {} }, { signedIn: false })).toBeNull();
  });
});
