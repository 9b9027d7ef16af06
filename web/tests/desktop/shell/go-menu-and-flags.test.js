import { describe, expect, it, vi } from 'vitest';
import { goTarget, installGoMenu } from '@desktop/shell/go-menu.js';
import { applyMacTitlebarFlag } from '@desktop/shell/mac-titlebar.js';
import { installSelectionRule } from '@desktop/shell/text-selection.js';
import { fakeBridge, FakeWindow } from '../fakes.js';

describe('Go menu', () => {
  it.each([
    ['/dashboard/decisions', '/dashboard/decisions'],
    ['/build', '/build'],
    ['/dashboard/offline-work', '/dashboard/offline-work'],
    ['/dashboard/settings', '/dashboard/settings'],
    ['/dashboard', '/build'],
    ['/orchestrators/terminal', '/orchestrators/terminal'],
    ['/', null],
    ['/dashboard/other', null],
    ['constructor', null],
    [undefined, null],
  ])('%s -> %s', (to, expected) => expect(goTarget(to)).toBe(expected));

  it('navigates on the shell event', () => {
    const win = new FakeWindow();
    const router = { push: vi.fn() };
    installGoMenu({ win, router });
    win.emit('corvantine-go', { to: '/dashboard/offline-work' });
    win.emit('corvantine-go', { to: '/admin' });
    expect(router.push.mock.calls).toEqual([['/dashboard/offline-work']]);
  });
});

describe('Mac title bar flag', () => {
  it.each([
    { desktop: true, bridge: true, platform: 'MacIntel', agent: '', on: true },
    { desktop: true, bridge: true, platform: '', agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 13_0)', on: true },
    { desktop: true, bridge: true, platform: 'Linux x86_64', agent: 'Mozilla/5.0 (X11; Linux x86_64)', on: false },
    { desktop: true, bridge: false, platform: 'MacIntel', agent: '', on: false },
    { desktop: false, bridge: true, platform: 'MacIntel', agent: '', on: false },
  ])('%o', ({ desktop, bridge, platform, agent, on }) => {
    const win = { document, navigator: { platform, userAgent: agent } };
    if (bridge) win.__corvantineBridge = fakeBridge();
    expect(applyMacTitlebarFlag({ win, config: { desktopSpaStatic: desktop } })).toBe(on);
    expect(document.documentElement.classList.contains('desktop-mac-titlebar')).toBe(on);
  });
});

describe('text selection', () => {
  it('drops a stray page-wide selection but keeps selections in fields and inside elements', async () => {
    const doc = document;
    doc.body.innerHTML = '<p id="a">First block</p><p id="b">Second block</p><textarea id="t">typed text</textarea>';
    installSelectionRule(doc);
    const selection = doc.getSelection();
    const select = (start, end) => {
      const range = doc.createRange();
      range.setStart(start, 0);
      range.setEnd(end, end.childNodes.length);
      selection.removeAllRanges();
      selection.addRange(range);
      doc.dispatchEvent(new Event('selectionchange'));
    };

    select(doc.getElementById('a').firstChild, doc.getElementById('b').firstChild);
    expect(selection.rangeCount).toBe(0);

    select(doc.getElementById('a'), doc.getElementById('a'));
    expect(selection.toString()).toBe('First block');

    doc.getElementById('t').focus();
    select(doc.getElementById('a').firstChild, doc.getElementById('b').firstChild);
    expect(selection.rangeCount).toBe(1);
  });
});
