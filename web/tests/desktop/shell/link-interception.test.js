import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyClickTarget, installLinkInterception } from '@desktop/shell/link-interception.js';
import { useRouteMeta } from '@desktop/seats/route-paths.js';
import { fakeBridge } from '../fakes.js';

const PAGE = 'corvantine-app://localhost/orchestrators/terminal';
const REMOTE = 'https://app.corvantine.example';

describe('classifyClickTarget', () => {
  beforeEach(() => useRouteMeta((path) => (path === '/brochure' ? { layout: 'marketing' } : {})));
  afterEach(() => useRouteMeta(() => ({})));

  it.each([
    ['/api/app/health?download=1', { kind: 'api', path: '/api/app/health?download=1' }],
    ['/api/reports/x.pdf#p2', { kind: 'api', path: '/api/reports/x.pdf' }],
    ['/api', { kind: 'api', path: '/api' }],
    ['https://docs.example/guide', { kind: 'external', url: 'https://docs.example/guide' }],
    ['http://docs.example/guide', { kind: 'none' }],
    ['mailto:a@b.example', { kind: 'none' }],
    ['/login?next=/build', { kind: 'none' }],
    ['/auth/callback', { kind: 'none' }],
    ['/counsel/rlo?x=1#top', { kind: 'external', url: `${REMOTE}/counsel/rlo?x=1#top` }],
    ['/pricing', { kind: 'external', url: `${REMOTE}/pricing` }],
    ['/brochure', { kind: 'external', url: `${REMOTE}/brochure` }],
    ['/build', { kind: 'none' }],
    ['../dashboard/settings', { kind: 'none' }],
    ['http://[bad', { kind: 'none' }],
  ])('%s', (href, expected) => expect(classifyClickTarget(href, PAGE, REMOTE)).toEqual(expected));
});

describe('installLinkInterception', () => {
  let win;
  let appLinks;
  let toasts;
  let platformOpen;
  let doc;
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  beforeEach(() => {
    // A fresh page on the shell's origin for each case; window.open and the bridge are fakes.
    doc = document.implementation.createHTMLDocument('page');
    platformOpen = vi.fn(() => null);
    const events = new EventTarget();
    win = {
      document: doc,
      Element: window.Element,
      location: new URL(PAGE),
      open: platformOpen,
      __corvantineBridge: fakeBridge({ open_external: () => null }),
      addEventListener: events.addEventListener.bind(events),
      dispatchEvent: events.dispatchEvent.bind(events),
    };
    appLinks = { openAppLink: vi.fn(), downloadAppLink: vi.fn() };
    toasts = [];
    installLinkInterception({
      win,
      config: { defaultRemoteOrigin: REMOTE },
      appLinks,
      showToast: (text, options) => toasts.push({ text, ...options }),
    });
  });
  function click(attributes, init = {}) {
    const anchor = doc.createElement('a');
    for (const [name, value] of Object.entries(attributes)) anchor.setAttribute(name, value);
    const inner = doc.createElement('span');
    anchor.append(inner);
    doc.body.append(anchor);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
    inner.dispatchEvent(event);
    return event;
  }

  it.each([
    { href: '/api/app/health?download=1', prevented: true, download: '/api/app/health?download=1' },
    { href: '/api/reports/x.pdf', prevented: true, open: '/api/reports/x.pdf' },
    { href: '/api/app/downloads', prevented: true, open: '/api/app/downloads' },
    { href: 'https://docs.example/', prevented: true, outside: 'https://docs.example/' },
    { href: 'https://docs.example/f.zip', download: undefined, attrs: { download: '' }, prevented: false, outside: 'https://docs.example/f.zip' },
    { href: 'http://docs.example/', prevented: false },
    { href: '/build', prevented: false },
  ])('a click on $href', async ({ href, attrs = {}, prevented, download, open, outside }) => {
    const event = click({ href, ...attrs });
    await flush();
    expect(event.defaultPrevented).toBe(prevented);
    expect(appLinks.downloadAppLink.mock.calls).toEqual(download ? [[download]] : []);
    expect(appLinks.openAppLink.mock.calls).toEqual(open ? [[open]] : []);
    const opened = win.__corvantineBridge.calls.map((c) => c.args.url);
    expect(opened).toEqual(outside ? [outside] : []);
  });

  it('leaves other buttons and clicks already handled alone', async () => {
    expect(click({ href: 'https://docs.example/' }, { button: 1 }).defaultPrevented).toBe(false);
    const anchor = doc.createElement('a');
    anchor.href = 'https://docs.example/';
    doc.body.append(anchor);
    const handled = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    handled.preventDefault();
    anchor.dispatchEvent(handled);
    await flush();
    expect(win.__corvantineBridge.calls).toEqual([]);
  });

  it('routes window opening the same way', async () => {
    expect(win.open('https://docs.example/a', '_blank')).toBeNull();
    expect(win.open('/api/app/export')).toBeNull();
    win.open('/build', '_self');
    await flush();
    expect(win.__corvantineBridge.calls.map((c) => c.args.url)).toEqual(['https://docs.example/a']);
    expect(appLinks.downloadAppLink).toHaveBeenCalledWith('/api/app/export');
    expect(platformOpen).toHaveBeenCalledWith('/build', '_self');
  });

  it('opens outside through the browser when there is no shell', () => {
    delete win.__corvantineBridge;
    click({ href: 'https://docs.example/' });
    expect(platformOpen).toHaveBeenCalledWith('https://docs.example/', '_blank', 'noopener,noreferrer');
  });

  it('shows a toast for each download outcome', () => {
    win.dispatchEvent(new CustomEvent('corvantine-download', { detail: { ok: true, path: '/home/u/Downloads/export.pdf' } }));
    win.dispatchEvent(new CustomEvent('corvantine-download', { detail: { ok: false, reason: 'download_failed_500' } }));
    expect(toasts).toEqual([
      { text: 'Saved to Downloads/export.pdf', durationMs: 3000 },
      { text: 'The download did not finish. Try again.', tone: 'error', durationMs: 5000 },
    ]);
  });
});
