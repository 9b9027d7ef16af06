import { mount, flushPromises } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import App from '@/App.vue';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import { useRequestFunction } from '@/net/request.js';
import { createAppRouter } from '@/router.js';
import { giveElementsAWindowSize } from './element-size.js';

async function openTerminal(desktop = null) {
  const router = createAppRouter(createMemoryHistory());
  router.push('/orchestrators/terminal');
  await router.isReady();
  const wrapper = mount(App, {
    global: { plugins: [router], provide: { [DESKTOP_KEY]: desktop } },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

giveElementsAWindowSize();
// Outside the shell and signed out, the remote service is out of reach.
beforeAll(() => {
  useRequestFunction(async () => {
    throw Object.assign(new Error('offline'), { data: { error: 'offline' } });
  });
});

const userMessages = (wrapper) => wrapper.findAll('.message-user .message-text').map((node) => node.text());

describe('terminal page', () => {
  it('marks the title area as a window drag region and starts with an empty conversation', async () => {
    const wrapper = await openTerminal();
    const titlebar = wrapper.find('header.titlebar');
    expect(titlebar.attributes()).toHaveProperty('data-corvantine-drag-region');
    expect(titlebar.find('h1').text()).toBe('Terminal');
    expect(wrapper.find('[role="log"]').text()).toContain('No messages yet');
    expect(wrapper.find('button[type="submit"]').attributes()).toHaveProperty('disabled');
    wrapper.unmount();
  });

  it.each([
    { name: 'the send button', act: (w) => w.find('form').trigger('submit'), sent: true },
    { name: 'Enter', act: (w) => w.find('textarea').trigger('keydown', { key: 'Enter' }), sent: true },
    { name: 'Shift+Enter', act: (w) => w.find('textarea').trigger('keydown', { key: 'Enter', shiftKey: true }), sent: false },
  ])('sending with $name', async ({ act, sent }) => {
    const wrapper = await openTerminal();
    const textarea = wrapper.find('textarea');
    await textarea.setValue('  Add a licence check to the build  ');
    await act(wrapper);
    await flushPromises();
    expect(userMessages(wrapper)).toEqual(sent ? ['Add a licence check to the build'] : []);
    expect(textarea.element.value).toBe(sent ? '' : '  Add a licence check to the build  ');
    wrapper.unmount();
  });

  it('keeps blank input out of the conversation and keeps messages in order', async () => {
    const wrapper = await openTerminal();
    const textarea = wrapper.find('textarea');
    const send = async (text) => {
      await textarea.setValue(text);
      await wrapper.find('form').trigger('submit');
    };
    await send('first');
    await send(' \n\t ');
    expect(userMessages(wrapper)).toEqual(['first']);
    expect(textarea.element.value).toBe(' \n\t ');
    await send('second');
    expect(userMessages(wrapper)).toEqual(['first', 'second']);
    wrapper.unmount();
  });

  it('offers folder scans in its command palette only inside the shell', async () => {
    const browser = await openTerminal();
    expect(browser.find('.composer-commands').exists()).toBe(false);
    browser.unmount();

    const scan = vi.fn();
    const perf = { begin: vi.fn(() => vi.fn()) };
    const wrapper = await openTerminal({
      perf,
      folderScan: (notice) => () => {
        scan();
        notice('Scanning app on this Mac. Nothing leaves it; the findings are what come back.');
      },
    });
    await wrapper.find('.composer-commands').trigger('click');
    await vi.waitFor(() => expect(wrapper.find('.palette-item').exists()).toBe(true));
    const item = wrapper.find('.palette-item');
    expect(item.text()).toContain('Scan a folder…');
    expect(item.text()).toContain('against the pack, on this computer');
    expect(perf.begin).toHaveBeenCalledWith('paletteOpen', 'terminal');
    await item.trigger('click');
    expect(scan).toHaveBeenCalledTimes(1);
    expect(wrapper.find('.message-notice').text()).toContain('Scanning app on this Mac.');
    wrapper.unmount();
  });
});
