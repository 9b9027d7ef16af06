import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { beforeAll, describe, expect, it } from 'vitest';
import App from '@/App.vue';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import { useRequestFunction } from '@/net/request.js';
import { reviewLink } from '@/pages/terminal/options/option-scoring.js';
import { reviewMissingText } from '@/pages/terminal/review-link.js';
import { createAppRouter } from '@/router.js';
import { giveElementsAWindowSize } from '../element-size.js';

giveElementsAWindowSize();
beforeAll(() => {
  useRequestFunction(async () => {
    throw Object.assign(new Error('offline'), { data: { error: 'offline' } });
  });
});

describe('the review link of a gate pass', () => {
  it.each([
    { to: reviewLink('dv-42'), query: { review: 'dv-42' } },
    { to: reviewLink('dv 42/é&x=1?#'), query: { review: 'dv 42/é&x=1?#' } },
    { to: '/droviking?view=review', query: {} },
    { to: '/droviking?view=summary&pass=dv-42', query: {} },
    { to: '/droviking', query: {} },
  ])('$to lands on the terminal page', async ({ to, query }) => {
    const router = createAppRouter(createMemoryHistory());
    await router.push(to);
    expect(router.currentRoute.value.name).toBe('terminal');
    expect(router.currentRoute.value.query).toEqual(query);
  });

  it('says so when the pass is not in the conversation, and leaves the address clean', async () => {
    const router = createAppRouter(createMemoryHistory());
    router.push(reviewLink('dv-9'));
    await router.isReady();
    const wrapper = mount(App, { global: { plugins: [router], provide: { [DESKTOP_KEY]: null } }, attachTo: document.body });
    await flushPromises();
    expect(wrapper.findAll('.message-notice .message-text').map((n) => n.text())).toEqual([reviewMissingText('dv-9')]);
    expect(router.currentRoute.value.fullPath).toBe('/orchestrators/terminal');
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
    wrapper.unmount();
  });
});
