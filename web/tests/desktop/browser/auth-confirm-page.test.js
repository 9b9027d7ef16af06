import { flushPromises, mount } from '@vue/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import AuthConfirmPage from '@desktop/browser/AuthConfirmPage.vue';
import { afterConfirmPath, confirmCode } from '@desktop/browser/handoff.js';

describe('the code an auth link brings', () => {
  it.each([
    [{ code: 'abc_-9' }, 'abc_-9'],
    [{ code: 'a'.repeat(512) }, 'a'.repeat(512)],
    [{ code: 'a'.repeat(513) }, null],
    [{ code: '' }, null],
    [{ code: 'abc def' }, null],
    [{ code: "abc'" }, null],
    [{ code: ['first', 'second'] }, 'first'],
    [{}, null],
  ])('%j', (query, code) => expect(confirmCode(query)).toBe(code));
});

describe('where the confirmation goes next', () => {
  it.each([
    [{ next: '/build?tab=1' }, true, '/build?tab=1'],
    [{}, true, '/orchestrators/terminal'],
    [{ next: '//evil.example/x' }, true, '/orchestrators/terminal'],
    [{ next: 'javascript:alert(1)' }, true, '/orchestrators/terminal'],
    [{ next: '/desktop-connect' }, true, '/orchestrators/terminal'],
    [{ next: '/counsel/rlo' }, true, '/orchestrators/terminal'],
    [{ next: '/auth/confirm?code=x' }, true, '/orchestrators/terminal'],
    [{ next: '/connect-app' }, false, '/connect-app'],
    [{ next: 'https://evil.example/' }, false, '/'],
    [{}, false, '/'],
  ])('%j (desktop %s) → %s', (query, desktop, path) => expect(afterConfirmPath(query, { desktop })).toBe(path));
});

async function confirmAt(fullPath, { desktop = true, exchange = async () => ({ data: {}, error: null }) } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<main />' } }] });
  await router.push(fullPath);
  const authClient = { auth: { exchangeCodeForSession: vi.fn(exchange) } };
  const wrapper = mount(AuthConfirmPage, {
    global: { plugins: [router], provide: { [DESKTOP_KEY]: { config: { desktopSpaStatic: desktop }, authClient } } },
  });
  await flushPromises();
  return { wrapper, router, exchange: authClient.auth.exchangeCodeForSession };
}

describe('the confirmation page', () => {
  it('exchanges the code once and goes on to the sanitized next', async () => {
    const { router, exchange } = await confirmAt('/auth/confirm?code=abc&provider=github&next=%2Fbuild');
    expect(exchange.mock.calls).toEqual([['abc']]);
    expect(router.currentRoute.value.fullPath).toBe('/build');
  });

  it.each([
    ['a refused code', '/auth/confirm?code=abc',
      async () => ({ data: {}, error: Object.assign(new Error('invalid flow state, no valid flow state found'), { code: 'flow_state_not_found' }) }),
      'The sign-in code was not accepted (flow_state_not_found). Start signing in again.', 1],
    ['a sign-in started elsewhere', '/auth/confirm?code=abc',
      async () => ({ data: {}, error: Object.assign(new Error('PKCE code verifier not found in storage. …'), { name: 'AuthPKCECodeVerifierMissingError' }) }),
      'This sign-in was started in another browser or on another device. Start signing in again here.', 1],
    ['a client that throws', '/auth/confirm?code=abc', async () => { throw Object.assign(new Error('<b>x</b>'), { code: '<b>x</b>' }); },
      'The sign-in code was not accepted (sign_in_failed). Start signing in again.', 1],
    ['no code', '/auth/confirm?next=%2Fbuild', undefined, 'This sign-in link carries no valid code. Start signing in again.', 0],
    ['a malformed code', '/auth/confirm?code=%3Cb%3E', undefined, 'This sign-in link carries no valid code. Start signing in again.', 0],
  ])('%s: the failure as text, the page stays', async (_, path, exchange, text, calls) => {
    const { wrapper, router, exchange: spy } = await confirmAt(path, { exchange });
    expect(spy).toHaveBeenCalledTimes(calls);
    expect(wrapper.find('h1').text()).toBe('Sign-in did not finish.');
    expect(wrapper.find('.lede').text()).toBe(text);
    expect(router.currentRoute.value.path).toBe('/auth/confirm');
    expect(wrapper.find('a').attributes('href')).toBe('/desktop-connect');
  });

  it('on the web, a failure offers the site’s sign-in with the same next', async () => {
    const { wrapper } = await confirmAt('/auth/confirm?next=%2Fconnect-app', { desktop: false });
    expect(wrapper.find('a').attributes('href')).toBe('/auth/login?next=/connect-app');
  });
});
