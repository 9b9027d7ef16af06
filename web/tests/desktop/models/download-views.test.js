// The download views over one model state: the "Add another model" line follows the download it
// asked for, and the first-run banner and the Local models page share one pause.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AddModelForm from '@desktop/models/AddModelForm.vue';
import LocalModelFirstRun from '@desktop/models/LocalModelFirstRun.vue';
import RecommendedModels from '@desktop/models/RecommendedModels.vue';
import { firstRunDownload, startFirstRunDownload } from '@desktop/models/first-run-download.js';
import { createLocalModels } from '@desktop/models/local-models.js';
import { STALL, fakeOllama, successLines } from '../ollama-fake.js';

const BASE = 'http://127.0.0.1:11435';
const PAUSED_KEY = 'corvantine:local-models-paused';
const stalling = () => ['{"status":"pulling a","total":10,"completed":4}\n', STALL];

function setUp(pullScript = stalling) {
  const server = fakeOllama({ installed: ['qwen3:4b'], pullScript });
  vi.stubGlobal('fetch', server.fetch);
  window.__corvantineLocal = { port: 7878, ollama: { baseUrl: BASE, embedded: true } };
  const models = createLocalModels({ fetchImpl: server.fetch, win: window, storage: window.localStorage });
  return { server, models };
}

afterEach(() => {
  vi.unstubAllGlobals();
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
    const { models } = setUp();
    await models.detect();
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'llama3.2');
    await vi.waitFor(() => expect(models.pulls.get('llama3.2')?.completed).toBe(4));
    expect(line(wrapper)).toBe('Downloading llama3.2…');
    models.pauseAll();
    await vi.waitFor(() => expect(line(wrapper)).toBe('llama3.2: download paused.'));
  });

  it('a name already downloading is not reported ready', async () => {
    const { models } = setUp();
    await models.detect();
    models.pull('llama3.2');
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'llama3.2');
    expect(line(wrapper)).toBe('Downloading llama3.2…');
    models.cancelPull('llama3.2');
    await vi.waitFor(() => expect(line(wrapper)).toBe('llama3.2: download paused.'));
  });

  it('a download that ends well and one that fails', async () => {
    const { server, models } = setUp((model) => (model === 'good:1b' ? successLines() : ['{"error":"file does not exist"}\n']));
    await models.detect();
    const wrapper = mount(AddModelForm, { props: { models } });
    await add(wrapper, 'good:1b');
    await vi.waitFor(() => expect(line(wrapper)).toBe('good:1b is ready.'));
    await add(wrapper, 'bad:1b');
    await vi.waitFor(() => expect(line(wrapper)).toBe('bad:1b: file does not exist'));
    await add(wrapper, 'qwen3:4b');
    expect(line(wrapper)).toBe('qwen3:4b is already on this computer.');
    expect(server.pulls).toBe(2);
  });
});

describe('the recommended models', () => {
  it('two downloads at once: each row keeps its Pause, and pauses only its own', async () => {
    const { models } = setUp();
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
    const { models } = setUp();
    await models.detect();
    const first = startFirstRunDownload({ baseUrl: BASE, model: 'deepseek-r1:8b', fetchImpl: fetch });
    const other = models.pull('nomic-embed-text');
    const banner = mount(LocalModelFirstRun, { global: { stubs: { RouterLink: { template: '<a><slot /></a>' } } } });
    await vi.waitFor(() => expect(banner.find('button').text()).toBe('Pause'));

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
    await vi.waitFor(() => expect(firstRunDownload.value.status).not.toBe('paused'));
    models.pauseAll();
    await vi.waitFor(() => expect(firstRunDownload.value.status).toBe('paused'));
    banner.unmount();
  });
});
