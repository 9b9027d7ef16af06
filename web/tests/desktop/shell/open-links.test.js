import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { installOpenLinks } from '@desktop/shell/open-links.js';
import { useRouteMeta } from '@desktop/seats/route-paths.js';
import { FakeWindow } from '../fakes.js';

const page = { render: () => null };

async function shell({ pending } = {}) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/auth/desktop-return', component: page, meta: { browserOnly: true } },
      { path: '/:p(.*)*', component: page },
    ],
  });
  useRouteMeta((path) => router.resolve(path).meta);
  await router.push('/orchestrators/terminal');
  const win = new FakeWindow();
  win.__corvantineOpenTo = pending;
  const openOutside = vi.fn();
  const push = vi.spyOn(router, 'push');
  installOpenLinks({ win, router, config: { defaultRemoteOrigin: 'https://app.corvantine.example' }, openOutside });
  const open = async (to) => {
    win.emit('corvantine-open', { to });
    await vi.advanceTimersByTimeAsync(0);
  };
  return { router, win, open, openOutside, push };
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe('shell open links', () => {
  it('acts on the same target once within 30 s', async () => {
    const s = await shell();
    await s.open('/build?tab=1');
    await s.router.push('/dashboard');
    await s.open('/build?tab=1');
    expect(s.router.currentRoute.value.fullPath).toBe('/dashboard');
    vi.advanceTimersByTime(30_000);
    await s.open('/build?tab=1');
    expect(s.router.currentRoute.value.fullPath).toBe('/build?tab=1');
  });

  it('handles a pending target at start and clears it', async () => {
    const s = await shell({ pending: '/dashboard/settings' });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.router.currentRoute.value.fullPath).toBe('/dashboard/settings');
    expect(s.win.__corvantineOpenTo).toBeUndefined();
  });

  it.each([
    { to: '/counsel/rlo?m=1', outside: 'https://app.corvantine.example/counsel/rlo?m=1', pushed: [] },
    { to: '/orchestrators/terminal', outside: null, pushed: [] },
    { to: '/pricing', outside: null, pushed: [] },
    { to: '//evil.example', outside: null, pushed: [] },
    { to: '/desktop-connect', outside: null, pushed: [] },
    { to: 42, outside: null, pushed: [] },
    { to: '/dashboard/decisions', outside: null, pushed: ['/dashboard/decisions'] },
    // The page that belongs in the browser, however the link writes it.
    { to: '/auth/desktop-return?code=abc', outside: null, pushed: [] },
    { to: '/AUTH/desktop-return/', outside: null, pushed: [] },
    { to: '/auth/desktop-returns', outside: null, pushed: ['/auth/desktop-returns'] },
  ])('$to', async ({ to, outside, pushed }) => {
    const s = await shell();
    s.push.mockClear();
    await s.open(to);
    expect(s.openOutside.mock.calls).toEqual(outside ? [[outside]] : []);
    expect(s.push.mock.calls.map(([path]) => path)).toEqual(pushed);
  });
});
