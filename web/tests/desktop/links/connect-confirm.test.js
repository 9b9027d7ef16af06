import { describe, expect, it, vi } from 'vitest';
import { connectConfirmTexts, createConnectConfirm } from '@desktop/links/connect-confirm.js';
import { FakeWindow } from '../fakes.js';

// A console that holds one waiting link (or none) and records what the page asked.
function consoleWith(pending) {
  const calls = [];
  let waiting = pending;
  const request = vi.fn(async (path, options = {}) => {
    calls.push({ path, method: options.method ?? 'GET', body: options.body ?? null });
    if (options.method === 'POST') {
      if (!waiting) throw Object.assign(new Error('409'), { status: 409, data: { ok: false, refusal: 'connection_nothing_pending' } });
      waiting = null;
      return { ok: true, connected: true, host: 'https://app.corvantine.example' };
    }
    return { ok: true, pending: waiting };
  });
  return { request, calls };
}

const waitingLink = { host: 'https://app.corvantine.example', workspace: 'Riverside Gaming', at: '2025-01-01T00:00:00.000Z' };

describe('the connect question', () => {
  it('asks when the shell says a link waits and again when the console is ready', async () => {
    const win = new FakeWindow();
    const { request, calls } = consoleWith(waitingLink);
    const confirm = createConnectConfirm({ win, request });
    expect(confirm.state.pending).toBeNull();
    win.emit('corvantine-connect-pending');
    await vi.waitFor(() => expect(confirm.state.pending).toEqual({ host: waitingLink.host, workspace: 'Riverside Gaming' }));
    win.emit('corvantine-local-ready', {});
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls.every((c) => c.path === '/api/app/connection/pending' && c.method === 'GET')).toBe(true);
    confirm.dispose();
    win.emit('corvantine-connect-pending');
    expect(calls).toHaveLength(2);
  });

  it.each([
    { choice: 'replace', connected: 1 },
    { choice: 'keep', connected: 0 },
  ])('sends "$choice" once and closes', async ({ choice, connected }) => {
    const win = new FakeWindow();
    const heard = vi.fn();
    win.addEventListener('corvantine-connected', heard);
    const { request, calls } = consoleWith(waitingLink);
    const confirm = createConnectConfirm({ win, request });
    await confirm.check();
    const first = confirm.answer(choice);
    // A second press while the first is on its way sends nothing.
    await confirm.answer(choice);
    await first;
    expect(calls.filter((c) => c.method === 'POST')).toEqual([{ path: '/api/app/connection/pending', method: 'POST', body: { answer: choice } }]);
    expect(confirm.state.pending).toBeNull();
    expect(heard).toHaveBeenCalledTimes(connected);
  });

  it('closes when nothing waits any more and shows any other failure', async () => {
    const win = new FakeWindow();
    const gone = consoleWith(waitingLink);
    const confirm = createConnectConfirm({ win, request: gone.request });
    await confirm.check();
    await confirm.answer('keep');
    confirm.state.pending = { host: waitingLink.host, workspace: null };
    await confirm.answer('replace');
    expect(confirm.state.pending).toBeNull();
    expect(confirm.state.error).toBe('');

    const down = vi.fn(async (path, options = {}) => {
      if (options.method === 'POST') throw Object.assign(new Error('fetch failed'), { data: undefined });
      return { ok: true, pending: waitingLink };
    });
    const failing = createConnectConfirm({ win, request: down });
    await failing.check();
    await failing.answer('replace');
    expect(failing.state.pending).not.toBeNull();
    expect(failing.state.error).toBe('host_unreachable');
  });

  it('says nothing when the console holds nothing or cannot be asked', async () => {
    const win = new FakeWindow();
    for (const request of [consoleWith(null).request, async () => ({ ok: true, pending: { host: 7 } }), async () => { throw new Error('x'); }]) {
      const confirm = createConnectConfirm({ win, request });
      await confirm.check();
      expect(confirm.state.pending).toBeNull();
    }
  });
});

describe('the question’s words', () => {
  it('names the workspace when the service said it, in this platform’s words', () => {
    expect(connectConfirmTexts({ host: 'https://app.corvantine.example/', workspace: 'Riverside Gaming' })).toEqual({
      heading: 'Replace the key that links this computer?',
      lede: 'A link asks to link this computer to the workspace “Riverside Gaming” with a new key.',
      caution: 'Only agree if you asked for this in your browser. Until you agree, this computer stays linked as it is.',
      host: 'app.corvantine.example',
      error: '',
    });
    const unnamed = connectConfirmTexts({ host: 'https://app.corvantine.example', workspace: null }, 'host_unreachable');
    expect(unnamed.lede).toBe('A link asks to link this computer with a new key. The service did not say which workspace the key belongs to.');
    expect(unnamed.error).toBe('The key was not replaced (host_unreachable). Open the link again to try once more.');
  });
});
