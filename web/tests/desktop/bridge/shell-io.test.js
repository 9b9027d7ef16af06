import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openExternal, openOutside, saveDownload } from '@desktop/bridge/shell-io.js';
import { fakeBridge, FakeWindow } from '../fakes.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('shell input and output', () => {
  it('opens outside through the shell, or in a new browser window', async () => {
    const shell = new FakeWindow();
    shell.__corvantineBridge = fakeBridge({ open_external: () => Promise.reject('open_external_refused: only https links leave the app') });
    expect(openOutside('http://x.example/', shell)).toBe(true);
    expect(openExternal('https://x.example/', shell)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.__corvantineBridge.calls.map((c) => [c.name, c.args])).toEqual([
      ['open_external', { url: 'http://x.example/' }],
      ['open_external', { url: 'https://x.example/' }],
    ]);
    expect(shell.opened).toEqual([]);

    const browser = new FakeWindow();
    expect(openOutside('https://x.example/', browser)).toBe(false);
    expect(openExternal('https://x.example/', browser)).toBe(true);
    expect(browser.opened).toEqual([{ url: 'https://x.example/', target: '_blank', features: 'noopener,noreferrer' }]);
  });

  it('saves raw bytes through the shell and gives the saved path', async () => {
    const win = new FakeWindow();
    win.__corvantineBridge = fakeBridge({ save_download: () => '/home/u/Downloads/a (1).pdf' });
    const bytes = new Uint8Array([1, 2, 3]);
    expect(await saveDownload(bytes, 'a.pdf', win)).toBe('/home/u/Downloads/a (1).pdf');
    expect(win.__corvantineBridge.calls).toEqual([
      { name: 'save_download', args: bytes, options: { headers: { 'x-corvantine-filename': 'a.pdf' } } },
    ]);
  });

  it('downloads through an object URL in a browser and releases it after 10 s', async () => {
    const revoked = [];
    const clicked = [];
    const win = {
      document,
      Blob,
      URL: { createObjectURL: () => 'blob:page/1', revokeObjectURL: (url) => revoked.push(url) },
    };
    document.addEventListener('click', (event) => {
      clicked.push({ href: event.target.getAttribute('href'), download: event.target.download });
      event.preventDefault();
    }, { once: true });
    expect(await saveDownload(new Uint8Array([1]), 'report.pdf', win)).toBe('report.pdf');
    expect(clicked).toEqual([{ href: 'blob:page/1', download: 'report.pdf' }]);
    vi.advanceTimersByTime(9999);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(['blob:page/1']);
  });
});
