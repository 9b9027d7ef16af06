import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { SEATS_KEY_PREFIX } from '@desktop/seats/seats.js';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import DesktopWebSeatPage from '@desktop/seats/DesktopWebSeatPage.vue';

const ORIGIN = 'https://app.corvantine.example';

async function mountPage(seats, signOut = async () => ({ error: null })) {
  localStorage.setItem('sb-project-auth-token', JSON.stringify({ user: { id: 'u1' }, refresh_token: 'r' }));
  localStorage.setItem(`${SEATS_KEY_PREFIX}u1`, JSON.stringify({ seats, at: Date.now() }));
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: DesktopWebSeatPage }] });
  await router.push('/desktop-web-seat');
  const authClient = { auth: { signOut: vi.fn(signOut) } };
  const wrapper = mount(DesktopWebSeatPage, {
    global: { plugins: [router], provide: { [DESKTOP_KEY]: { config: { defaultRemoteOrigin: ORIGIN }, authClient } } },
  });
  return { wrapper, router, authClient };
}

afterEach(() => localStorage.clear());

describe('the web-seat page', () => {
  it.each([
    [['counsel', 'marketplace'], 'Corvantine Law is on the web.', 'Open Corvantine Law', `${ORIGIN}/counsel`],
    [['portfolio', 'marketplace'], 'Your bank portfolio is on the web.', 'Open your portfolio', `${ORIGIN}/portfolio`],
  ])('%j', async (seats, lede, button, target) => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const { wrapper } = await mountPage(seats);
    expect(wrapper.find('h1').text()).toBe('Corvantine for Linux is for operators');
    expect(wrapper.text()).toContain(lede);
    await wrapper.findAll('button').find((b) => b.text() === button).trigger('click');
    expect(open.mock.calls[0][0]).toBe(target);
    open.mockRestore();
  });

  it('signs out, even when that fails, and goes to the connect page', async () => {
    const { wrapper, router, authClient } = await mountPage(['counsel'], async () => {
      throw new Error('offline');
    });
    await wrapper.findAll('button').find((b) => b.text() === 'Use a different account').trigger('click');
    await flushPromises();
    expect(authClient.auth.signOut).toHaveBeenCalled();
    expect(router.currentRoute.value.fullPath).toBe('/desktop-connect?key=1');
  });
});
