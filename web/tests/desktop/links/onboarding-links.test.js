import { describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { installOnboardingLinks } from '@desktop/links/onboarding-links.js';
import { FakeWindow, memoryStorage } from '../fakes.js';

const TOKEN = 't'.repeat(43);
const settle = () => new Promise((r) => setTimeout(r, 5));

async function setUp({ status = async () => ({ data: { requests: [] } }), token, open, at = '/orchestrators/terminal', session = memoryStorage() } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] });
  await router.push(at);
  const push = vi.spyOn(router, 'push');
  const win = new FakeWindow();
  win.__corvantineOnboardToken = token;
  win.__corvantineOnboardOpen = open;
  const request = vi.fn(status);
  installOnboardingLinks({ win, router, request, sessionStorage: session });
  await settle();
  return { router, win, push, request, emit: async (detail) => (win.emit('corvantine-onboard', detail), settle()) };
}

describe('onboarding links', () => {
  it('opens onboarding with a valid token once, however often it comes', async () => {
    const s = await setUp();
    await s.emit({ token: TOKEN });
    await s.router.push('/build');
    await s.emit({ token: TOKEN });
    expect(s.push.mock.calls.filter(([to]) => to?.path === '/dashboard/onboarding')).toHaveLength(1);
    expect(s.router.currentRoute.value.fullPath).toBe('/build');
  });

  it('a reload of the window does not replay a token or an open it handled; a new window does', async () => {
    const session = memoryStorage();
    const before = await setUp({ session, at: '/build' });
    await before.emit({ token: TOKEN });
    await before.emit({ token: null, open: '1001' });
    expect(before.push).toHaveBeenCalledTimes(2);
    // The reloaded document gets the shell's globals again, then the events.
    const reloaded = await setUp({ session, token: TOKEN, open: '1001', at: '/build' });
    await reloaded.emit({ token: TOKEN });
    expect(reloaded.push).not.toHaveBeenCalled();
    expect(reloaded.request).not.toHaveBeenCalled();
    const other = await setUp({ token: TOKEN, at: '/build' });
    expect(other.push.mock.calls.map(([to]) => to.path)).toEqual(['/dashboard/onboarding']);
  });

  it.each([
    ['a 42-character token', 't'.repeat(42)],
    ['a token with a dot', `${'t'.repeat(42)}.`],
    ['no token', null],
  ])('ignores %s', async (_name, token) => {
    const s = await setUp();
    await s.emit({ token });
    expect(s.push).not.toHaveBeenCalled();
  });

  it('does not push when the route already shows that token', async () => {
    const s = await setUp({ at: `/dashboard/onboarding?token=${TOKEN}` });
    await s.emit({ token: TOKEN });
    expect(s.push).not.toHaveBeenCalled();
  });

  it('handles the pending token, then the pending open, at start and clears them', async () => {
    const s = await setUp({ token: TOKEN, open: '17', at: '/build' });
    expect(s.win.__corvantineOnboardToken).toBeUndefined();
    expect(s.win.__corvantineOnboardOpen).toBeUndefined();
    expect(s.push.mock.calls.map(([to]) => to.path ?? to)).toEqual(['/dashboard/onboarding', '/orchestrators/terminal']);
  });

  it.each([
    ['no requests', async () => ({ data: { requests: [] } }), '/build', '/orchestrators/terminal'],
    ['one request', async () => ({ data: { requests: [{ id: 1 }] } }), '/build', '/dashboard/onboarding'],
    ['no list', async () => ({ data: {} }), '/build', '/dashboard/onboarding'],
    ['the status read fails', async () => { throw new Error('502'); }, '/build', '/dashboard/onboarding'],
    ['already there', async () => ({ data: { requests: [] } }), '/orchestrators/terminal', null],
  ])('an open with %s', async (_name, status, at, target) => {
    const s = await setUp({ status, at });
    await s.emit({ token: null, open: '1001' });
    expect(s.request).toHaveBeenCalledWith('/api/v1/desktop/rlo/status');
    expect(s.push.mock.calls.map(([to]) => to)).toEqual(target ? [target] : []);
    // The same open value again is a repeat.
    await s.emit({ token: null, open: '1001' });
    expect(s.request).toHaveBeenCalledTimes(1);
  });
});
