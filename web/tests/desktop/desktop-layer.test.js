import { describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { installDesktopLayer } from '@desktop/desktop-layer.js';
import { updateState } from '@desktop/status/use-desktop-update.js';
import { FakeWindow } from './fakes.js';

const page = { render: () => null };
const config = {
  defaultRemoteOrigin: 'https://app.corvantine.example',
  alternateRemoteOrigin: 'https://corvantine.example',
  shellAssetHost: 'localhost',
};

async function start(desktopSpaStatic) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: page }] });
  const win = new FakeWindow();
  Object.assign(win, { document, navigator: { onLine: true, platform: 'Linux' }, performance: { now: () => 321 }, localStorage });
  win.open = vi.fn();
  // A signed-in operator who has finished onboarding.
  localStorage.setItem('corvantine:desktop-onboarded:v1:u1', '1');
  const authClient = { auth: { getSession: async () => ({ data: { session: { user: { id: 'u1' } } }, error: null }) } };
  const request = vi.fn(async () => ({ memberships: [{ kind: 'operator' }] }));
  const layer = installDesktopLayer({ router, win, config: { ...config, desktopSpaStatic }, authClient, request, showToast: vi.fn() });
  await router.push('/orchestrators/terminal');
  layer.mounted();
  return { router, win, layer };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('desktop layer start-up', () => {
  it('in the desktop build: monitor, Go menu and open links', async () => {
    const { router, win } = await start(true);
    expect(win.__corvantinePerf.summary('coldStart')).toMatchObject({ count: 1, max: 321 });
    win.emit('corvantine-go', { to: '/dashboard' });
    await settle();
    expect(router.currentRoute.value.path).toBe('/build');
    expect(win.__corvantinePerf.summary('routeTransition').count).toBe(1);
    win.emit('corvantine-open', { to: '/dashboard/settings' });
    await settle();
    expect(router.currentRoute.value.path).toBe('/dashboard/settings');
    // No layout shows the update chip here; the install it will show is followed all the same.
    win.emit('corvantine-update', { phase: 'installed', detail: { version: '0.4.0' } });
    expect(updateState.value).toMatchObject({ phase: 'restarting', version: '0.4.0' });
  });

  it('in a web build: open links only', async () => {
    const { router, win } = await start(false);
    expect(win.__corvantinePerf).toBeUndefined();
    win.emit('corvantine-go', { to: '/build' });
    await settle();
    expect(router.currentRoute.value.path).toBe('/orchestrators/terminal');
    win.emit('corvantine-open', { to: '/dashboard/settings' });
    await settle();
    expect(router.currentRoute.value.path).toBe('/dashboard/settings');
  });
});
