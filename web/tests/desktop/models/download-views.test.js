// The download views over one model state: the "Add another model" line follows the download it
// asked for, and the first-run banner and the Local models page share one pause.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AddModelForm from '@desktop/models/AddModelForm.vue';
import LocalModelFirstRun from '@desktop/models/LocalModelFirstRun.vue';
import RecommendedModels from '@desktop/models/RecommendedModels.vue';
import { firstRunDownload, startFirstRunDownload } from '@desktop/models/first-run-download.js';
import { createLocalModels } from '@desktop/models/local-models.js';
import { pulled, startModelServer } from './model-server.js';

const PAUSED_KEY = 'corvantine:local-models-paused';
// Every pull stops after its first 4 of 10 bytes, the connection open, until the page leaves.
const STALLING = { registry: { 'llama3.2': 10, 'qwen2.5-coder:7b': 10, 'deepseek-r1:8b': 10, 'nomic-embed-text': 10 }, faults: () => ({ kind: 'stall', after_bytes: 4 }), pace: { lineBytes: 4 } };

async function setUp(options = STALLING) {
  const server = await startModelServer({ installed: ['qwen3:4b'], ...options });
  window.__corvantineLocal = { port: 7878, ollama: { baseUrl: server.url, embedded: true } };
  const models = createLocalModels({ win: window, storage: window.localStorage });
  return { server, models };
}

afterEach(() => {
  delete window.__corvantineLocal;
  window.localStorage.clear();
  document.body.innerHTML = '';
});

describe('adding a model', () => {
  const line = (wrapper) => wrapper.find('[role="status"]').text();
  async function add(wrapper, name) {
    await wrapper.find('input').setValue(name);
    await wrapper.find('form').trigger('submit');
    await flushPromises();
  }

  it('says ready only once the download has ended ready; paused and running downloads say so', async () => {
    const { models } = await setUp();
    await models.detect();
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'llama3.2');
    await vi.waitFor(() => expect(models.pulls.get('llama3.2')?.completed).toBe(4));
    expect(line(wrapper)).toBe('Downloading llama3.2…');
    models.pauseAll();
    await vi.waitFor(() => expect(line(wrapper)).toBe('llama3.2: download paused.'));
  });

  it('a name already downloading is not reported ready', async () => {
    const { models } = await setUp();
    await models.detect();
    models.pull('llama3.2');
    await vi.waitFor(() => expect(models.pulls.get('llama3.2')?.completed).toBe(4));
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'llama3.2');
    expect(line(wrapper)).toBe('Downloading llama3.2…');
    models.cancelPull('llama3.2');
    await vi.waitFor(() => expect(line(wrapper)).toBe('llama3.2: download paused.'));
  });

  it('a download that ends well and one that fails', async () => {
    const { server, models } = await setUp({});
    await models.detect();
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'llama3.2');
    await vi.waitFor(() => expect(line(wrapper)).toBe('llama3.2 is ready.'));
    await add(wrapper, 'no-such-model:1b');
    await vi.waitFor(() => expect(line(wrapper)).toBe('no-such-model:1b: pull model manifest: file does not exist'));
    await add(wrapper, 'qwen3:4b');
    expect(line(wrapper)).toBe('qwen3:4b is already on this computer.');
    expect(pulled(server)).toEqual(['llama3.2', 'no-such-model:1b']);
  });
});

describe('the recommended models', () => {
  it('two downloads at once: each row keeps its Pause, and pauses only its own', async () => {
    const { models } = await setUp();
    await models.detect();
    models.pull('qwen2.5-coder:7b');
    models.pull('deepseek-r1:8b');
    const wrapper = mount(RecommendedModels, { props: { models } });
    await vi.waitFor(() => expect(models.pulls.get('deepseek-r1:8b')?.completed).toBe(4));
    await flushPromises();
    const action = (id) => wrapper.find(`[data-model="${id}"] .model-action button`);
    expect(['qwen2.5-coder:7b', 'deepseek-r1:8b'].map((id) => action(id).text())).toEqual(['Pause', 'Pause']);
    await action('deepseek-r1:8b').trigger('click');
    await vi.waitFor(() => expect(action('deepseek-r1:8b').text()).toBe('Resume'));
    expect(action('qwen2.5-coder:7b').text()).toBe('Pause');
    models.pauseAll();
  });
});

describe('one pause for the banner and the Local models page', () => {
  it('Pause on the banner pauses the page and its downloads; Resume on the banner is seen by the page', async () => {
    const { server, models } = await setUp();
    await models.detect();
    const first = startFirstRunDownload({ baseUrl: server.url, model: 'deepseek-r1:8b' });
    const other = models.pull('nomic-embed-text');
    const banner = mount(LocalModelFirstRun, { global: { stubs: { RouterLink: { template: '<a><slot /></a>' } } } });
    await vi.waitFor(() => expect([firstRunDownload.value?.completed, models.pulls.get('nomic-embed-text')?.completed]).toEqual([4, 4]));
    await flushPromises();
    expect(banner.find('button').text()).toBe('Pause');

    await banner.find('button').trigger('click');
    expect(await first).toBe(false);
    await other;
    expect(models.paused.value).toBe(true);
    expect(window.localStorage.getItem(PAUSED_KEY)).toBe('1');
    expect(models.pulls.get('nomic-embed-text').status).toBe('paused');
    await flushPromises();
    expect(banner.find('button').text()).toBe('Resume');

    await banner.find('button').trigger('click');
    expect(models.paused.value).toBe(false);
    expect(window.localStorage.getItem(PAUSED_KEY)).toBeNull();
    // The app's own model is there already: the restarted download is ready at once.
    await vi.waitFor(() => expect(firstRunDownload.value).toMatchObject({ id: 'qwen3:4b', status: 'ready' }));
    banner.unmount();
  });
});
