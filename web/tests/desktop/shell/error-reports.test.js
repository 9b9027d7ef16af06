import { describe, expect, it } from 'vitest';
import { installErrorReports, reportText } from '@desktop/shell/error-reports.js';
import { fakeBridge, FakeWindow } from '../fakes.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function page(bridge = fakeBridge({ log_client_error: () => null })) {
  const win = new FakeWindow();
  win.__corvantineBridge = bridge;
  installErrorReports(win);
  const error = (value) => win.dispatchEvent(Object.assign(new Event('error'), { error: value, message: String(value) }));
  const rejection = (reason) => win.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
  return { win, error, rejection, reports: () => bridge.calls.map((c) => c.args) };
}

describe('error reports', () => {
  it.each([
    [new TypeError('x is undefined'), 'TypeError: x is undefined'],
    [{ name: 'AuthError', message: 'expired' }, 'AuthError: expired'],
    ['plain text', 'plain text'],
    [42, '42'],
    ['e'.repeat(500), 'e'.repeat(400)],
  ])('%o reads %s', (value, text) => expect(reportText(value)).toBe(text));

  it('reports 50 distinct texts once each, by kind', async () => {
    const p = page();
    for (let i = 0; i < 60; i += 1) p.error(new Error(`failure ${i}`));
    p.error(new Error('failure 0'));
    p.rejection('late');
    await flush();
    expect(p.reports()).toHaveLength(50);
    expect(p.reports()[0]).toEqual({ kind: 'error', message: 'Error: failure 0' });

    const q = page();
    q.rejection(new Error('no answer'));
    q.rejection('');
    await flush();
    expect(q.reports()).toEqual([{ kind: 'unhandledrejection', message: 'Error: no answer' }]);
  });

  it('ignores a failing report and reports nothing without the shell', async () => {
    const failing = page(fakeBridge({}));
    failing.error(new Error('a'));
    await flush();
    expect(failing.reports()).toHaveLength(1);

    const win = new FakeWindow();
    installErrorReports(win);
    expect(() => win.dispatchEvent(Object.assign(new Event('error'), { error: new Error('b') }))).not.toThrow();
  });
});
