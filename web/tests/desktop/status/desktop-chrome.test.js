// The status module and the update chip's module inside a mounted component, with the shell's
// events, timers and the document's visibility as the page sees them.
import { mount, flushPromises } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const CONFIG = { defaultRemoteOrigin: 'https://app.corvantine.example', alternateRemoteOrigin: 'https://corvantine.example' };
const RECORD = { native_updater: true, ollama: { adopted: false, baseUrl: 'http://127.0.0.1:11435', embedded: true }, port: 7878, ready: true, secret: 'a'.repeat(64) };
const AVAILABLE = { ok: true, is_bundle: true, update_available: true, latest: { commit: 'abc1234', version: '0.4.0' }, download_url: 'https://evil.example/x' };

function mountWith(setup) {
  let exposed;
  const wrapper = mount(defineComponent({
    setup() {
      exposed = setup();
      return () => h('div');
    },
  }));
  return { wrapper, exposed: () => exposed };
}

function setVisibility(state) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.resetModules();
  window.__corvantineLocal = { ...RECORD };
  window.__corvantineBridge = { invoke: vi.fn(async () => null) };
  setVisibility('visible');
});
afterEach(() => {
  delete window.__corvantineLocal;
  delete window.__corvantineBridge;
  vi.useRealTimers();
});

describe('update chip module', () => {
  async function chip({ answers = [AVAILABLE], invoke } = {}) {
    const { useDesktopUpdate } = await import('@desktop/status/use-desktop-update.js');
    if (invoke) window.__corvantineBridge.invoke = invoke;
    const request = vi.fn(async () => {
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next instanceof Error) throw next;
      return next;
    });
    const opened = [];
    const toasts = [];
    const make = () => mountWith(() => useDesktopUpdate({
      win: window, request, config: CONFIG, showToast: (text, o) => toasts.push({ text, ...o }), openExternal: (u) => opened.push(u),
    }));
    return { make, request, opened, toasts };
  }

  it('installs at launch without a click, once per page load even when the layout is mounted again', async () => {
    const { make } = await chip();
    const first = make();
    await flushPromises();
    expect(window.__corvantineBridge.invoke).toHaveBeenCalledTimes(1);
    expect(window.__corvantineBridge.invoke.mock.calls[0][0]).toBe('install_update');
    expect(first.exposed().view.value.label).toBe('Updating…');
    first.wrapper.unmount();
    const second = make();
    await flushPromises();
    expect(window.__corvantineBridge.invoke).toHaveBeenCalledTimes(1);
    expect(second.exposed().view.value.label).toBe('Updating…');
    window.dispatchEvent(new CustomEvent('corvantine-update', { detail: { phase: 'downloading', detail: { downloaded: 50, total: 200 } } }));
    expect(second.exposed().view.value.label).toBe('Updating… 25%');
  });

  it('an update event that came while no layout showed the chip is shown when one does', async () => {
    const { make } = await chip({ answers: [{ ...AVAILABLE, update_available: false }] });
    const { installUpdateEvents } = await import('@desktop/status/use-desktop-update.js');
    installUpdateEvents(window);
    const update = (phase, detail = {}) => window.dispatchEvent(new CustomEvent('corvantine-update', { detail: { phase, detail } }));
    update('downloading', { version: '0.4.0', downloaded: 1, total: 2 });
    update('installed');
    const { exposed } = make();
    await flushPromises();
    expect(exposed().view.value.label).toBe('Restarting…');
    expect(exposed().state.value.version).toBe('0.4.0');
  });

  it('never auto-installs a second time, even after 6 hours', async () => {
    vi.useFakeTimers();
    const { make, request } = await chip({ invoke: vi.fn(async () => { throw 'update_download_failed: HTTP 500'; }) });
    const { exposed } = make();
    await vi.advanceTimersByTimeAsync(0);
    expect(exposed().state.value).toMatchObject({ phase: 'failed', reason: 'update_download_failed: HTTP 500' });
    await vi.advanceTimersByTimeAsync(6 * 3600 * 1000);
    expect(request).toHaveBeenCalledTimes(2);
    // The re-check finds the release again and offers it; only a press installs it now.
    expect(window.__corvantineBridge.invoke).toHaveBeenCalledTimes(1);
    expect(exposed().view.value.label).toBe('Update to 0.4.0');
  });

  it('a failed install opens the download page, not the release address on a foreign host', async () => {
    const { make, opened } = await chip({ invoke: vi.fn(async () => { throw new Error('signature_invalid'); }) });
    const { exposed } = make();
    await flushPromises();
    exposed().install();
    expect(opened).toEqual(['https://app.corvantine.example/download']);
    expect(window.__corvantineBridge.invoke).toHaveBeenCalledTimes(1);
  });

  it('without the native updater, pressing opens the download address and sends no command', async () => {
    window.__corvantineLocal.native_updater = false;
    const { make, opened } = await chip({ answers: [{ ...AVAILABLE, download_url: 'https://corvantine.example/get' }] });
    const { exposed } = make();
    await flushPromises();
    expect(exposed().view.value.label).toBe('Update to 0.4.0');
    exposed().install();
    expect(opened).toEqual(['https://corvantine.example/get']);
    expect(window.__corvantineBridge.invoke).not.toHaveBeenCalled();
  });

  it('a launch check that failed before the console was ready runs again at the first ready event', async () => {
    delete window.__corvantineLocal;
    const notReady = Object.assign(new Error('sidecar_unreachable'), { statusCode: 503 });
    const { make, request } = await chip({ answers: [notReady, AVAILABLE] });
    make();
    await flushPromises();
    expect(window.__corvantineBridge.invoke).not.toHaveBeenCalled();
    window.__corvantineLocal = { ...RECORD };
    window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: RECORD }));
    await flushPromises();
    window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: RECORD }));
    await flushPromises();
    expect(request).toHaveBeenCalledTimes(2);
    expect(window.__corvantineBridge.invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    { answer: AVAILABLE, text: 'Version 0.4.0 is ready to install.' },
    { answer: { ...AVAILABLE, update_available: false }, text: 'Corvantine is up to date.' },
    { answer: new Error('offline'), text: 'Could not check for updates just now.' },
  ])('a manual check shows "$text" with the release notes', async ({ answer, text }) => {
    window.__corvantineLocal.native_updater = false;
    const { make, toasts, opened } = await chip({ answers: [{ ...AVAILABLE, update_available: false }, answer] });
    make();
    await flushPromises();
    window.dispatchEvent(new CustomEvent('corvantine:check-for-updates'));
    await flushPromises();
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ text, durationMs: 6000 });
    toasts[0].action.run();
    expect(opened).toEqual(['https://app.corvantine.example/download/updates']);
  });
});

describe('status module', () => {
  async function statusBar(request) {
    const { useDesktopStatus } = await import('@desktop/status/use-desktop-status.js');
    return mountWith(() => useDesktopStatus({ win: window, request, remoteOrigin: CONFIG.defaultRemoteOrigin }));
  }
  const HEALTH = { ok: true, ollama: { reachable: true, version: '0.12.3' }, pack: { id: 'core', version: '1', compiled_at: new Date().toISOString(), rules: 3 } };
  const label = (exposed, id) => exposed().status.value.segments.find((s) => s.id === id).label;

  it('polls at once, then every 30 s while visible; hidden, it does not poll; visible again, at once', async () => {
    vi.useFakeTimers();
    const request = vi.fn(async () => HEALTH);
    const { exposed } = await statusBar(request);
    await vi.advanceTimersByTimeAsync(0);
    expect(request).toHaveBeenCalledTimes(1);
    expect(label(exposed, 'model')).toBe('Model ready');
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(90000);
    window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: RECORD }));
    await vi.advanceTimersByTimeAsync(0);
    expect(request).toHaveBeenCalledTimes(1);
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(0);
    expect(request).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(30000);
    expect(request).toHaveBeenCalledTimes(3);
  });

  it('one failed poll keeps the local service; the second shows it not responding; a success clears it', async () => {
    vi.useFakeTimers();
    const answers = [HEALTH, new Error('x'), 'not an object', HEALTH];
    const request = vi.fn(async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    });
    const { exposed } = await statusBar(request);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(30000);
    expect(label(exposed, 'local')).toBe('Local service');
    await vi.advanceTimersByTimeAsync(30000);
    expect(label(exposed, 'local')).toBe('Local service not responding');
    expect(label(exposed, 'model')).toBe('Model unavailable');
    window.dispatchEvent(new CustomEvent('corvantine-local-down', { detail: { reason: 'stopped' } }));
    expect(exposed().status.value.summary).toBe('Local service stopped');
    window.dispatchEvent(new CustomEvent('corvantine-local-ready', { detail: RECORD }));
    await vi.advanceTimersByTimeAsync(0);
    expect(label(exposed, 'local')).toBe('Local service');
  });

  it('no port for 21 s: unavailable after the next clock tick', async () => {
    vi.useFakeTimers();
    delete window.__corvantineLocal;
    const request = vi.fn(async () => HEALTH);
    const { exposed } = await statusBar(request);
    expect(label(exposed, 'local')).toBe('Starting local service');
    await vi.advanceTimersByTimeAsync(21000);
    expect(label(exposed, 'local')).toBe('Starting local service');
    await vi.advanceTimersByTimeAsync(4000);
    expect(exposed().status.value.summary).toBe('Local service unavailable');
    expect(request).not.toHaveBeenCalled();
  });
});
