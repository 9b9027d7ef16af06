import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import { useRequestFunction } from '@/net/request.js';
import DesktopConnectPage from '@desktop/links/DesktopConnectPage.vue';

const config = { defaultRemoteOrigin: 'https://app.corvantine.example', alternateRemoteOrigin: 'https://corvantine.example' };

async function mountPage({ session = async () => { throw new TypeError('Failed to fetch'); }, query = '' } = {}) {
  useRequestFunction(vi.fn(session));
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: DesktopConnectPage }] });
  await router.push(`/desktop-connect${query}`);
  const authClient = { auth: { getSession: async () => ({ data: { session: null } }) } };
  const wrapper = mount(DesktopConnectPage, { global: { plugins: [router], provide: { [DESKTOP_KEY]: { config, authClient } } }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router };
}

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('the connect page', () => {
  it('names both built-in hosts when neither answers', async () => {
    const { wrapper } = await mountPage();
    expect(wrapper.text()).toContain(
      "Can't reach app.corvantine.example or corvantine.example. Your network or a filter may be blocking them, so signing in will not finish until one answers.",
    );
    wrapper.unmount();
  });

  it('shows no host alert when the service answers, even with a refusal', async () => {
    const { wrapper } = await mountPage({ session: async () => { throw Object.assign(new Error('401'), { status: 401 }); } });
    expect(wrapper.text()).not.toContain("Can't reach");
    wrapper.unmount();
  });

  it('opens the sign-in page with a fresh challenge and keeps the sanitized next', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const { wrapper } = await mountPage({ session: async () => ({}), query: `?next=${encodeURIComponent('/build?tab=1')}` });
    await wrapper.findAll('button').find((b) => b.text() === 'Create account').trigger('click');
    // The challenge is hashed by Web Crypto off the page's turn: wait for the page to open.
    await vi.waitFor(() => expect(open).toHaveBeenCalled());
    await flushPromises();
    const url = new URL(open.mock.calls[0][0]);
    expect(`${url.origin}${url.pathname}`).toBe('https://app.corvantine.example/desktop-sign-in');
    expect([...url.searchParams.keys()]).toEqual(['challenge', 'state', 'intent']);
    expect(url.searchParams.get('intent')).toBe('signup');
    const pending = JSON.parse(localStorage.getItem('corvantine:desktop-session-pending'));
    expect(pending.state).toBe(url.searchParams.get('state'));
    expect(pending.next).toBe('/build?tab=1');
    expect(wrapper.text()).toContain('Finish in your browser. This window moves on by itself.');

    window.dispatchEvent(new CustomEvent('corvantine-session-failed', { detail: { reason: 'code_expired' } }));
    await flushPromises();
    expect(wrapper.text()).toContain('That sign-in took too long. Choose Sign in again.');
    expect(wrapper.text()).not.toContain('Finish in your browser.');
    window.dispatchEvent(new CustomEvent('corvantine-connect-failed', { detail: {} }));
    await flushPromises();
    expect(wrapper.text()).toContain('connect_failed');
    wrapper.unmount();
  });

  it('a linked console without a session shows the linked notice', async () => {
    const { wrapper } = await mountPage({ session: async () => ({}) });
    window.dispatchEvent(new CustomEvent('corvantine-connected'));
    await flushPromises();
    expect(wrapper.text()).toContain('This computer is linked. Sign in to open your workspace.');
    wrapper.unmount();
  });

  it('the local service view words the console wait in this platform', async () => {
    const { wrapper } = await mountPage({ session: async () => ({}), query: '?reason=sidecar_unreachable' });
    expect(wrapper.find('h1').text()).toBe("This computer's local helper didn't answer");
    expect(wrapper.text()).toContain('It did not answer within 5s, which is a different problem than "not connected yet"');
    expect(wrapper.text()).toContain('check the system journal (journalctl --user) for a message from this app');
    wrapper.unmount();
  });
});
