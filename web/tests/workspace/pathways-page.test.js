// The page the status bar's pack segment opens: the packs the local service scans against.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const DAY = 86400000;
const daysAgo = (n) => new Date(Date.now() - n * DAY).toISOString();

async function open(answer) {
  const { useRequestFunction } = await import('@/net/request.js');
  const request = vi.fn(async () => {
    if (answer instanceof Error) throw answer;
    return answer;
  });
  useRequestFunction(request);
  const { default: Page } = await import('@/pages/workspace/PathwaysPage.vue');
  const wrapper = mount(Page);
  await flushPromises();
  return { wrapper, request };
}

const rows = (wrapper) =>
  wrapper.findAll('.pack').map((row) => row.findAll('.pack-name, .pack-compiled, .pack-rules, .status-chip').map((cell) => cell.text()));

beforeEach(() => {
  vi.resetModules();
  window.__corvantineLocal = { port: 7878, secret: 'a'.repeat(64) };
});
afterEach(() => {
  delete window.__corvantineLocal;
});

describe('Pathways page', () => {
  it('lists each pack with its age and rules, and marks one compiled over 60 days ago', async () => {
    const packs = [
      { id: 'corvantine-core', version: '1.1.0', compiled_at: daysAgo(1), rules: 40 },
      { id: 'acme-extra', version: '0.2.0', compiled_at: daysAgo(61), rules: 2 },
    ];
    const { wrapper, request } = await open({ ok: true, pack: { ...packs[0], packs } });
    expect(request.mock.calls.map(([path]) => path)).toEqual(['/api/app/health']);
    expect(rows(wrapper)).toEqual([
      ['corvantine-core 1.1.0', `Compiled ${packs[0].compiled_at.slice(0, 10)}, 1 day ago`, '40 rules', 'In use'],
      ['acme-extra 0.2.0', `Compiled ${packs[1].compiled_at.slice(0, 10)}, 61 days ago`, '2 rules', '61 days old'],
    ]);
  });

  it('a local service that does not answer is said so, and Look again reads once more', async () => {
    const { wrapper, request } = await open(new Error('console_unreachable'));
    expect(wrapper.find('[role="alert"]').text()).toContain('The local service on this computer did not answer.');
    await wrapper.find('[role="alert"] button').trigger('click');
    await flushPromises();
    expect(request).toHaveBeenCalledTimes(2);
  });
});
