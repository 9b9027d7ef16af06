import { describe, expect, it, vi } from 'vitest';
import { classifyLinkTarget, createAppLinks } from '@desktop/shell/app-links.js';
import { FakeWindow } from '../fakes.js';

describe('classifyLinkTarget', () => {
  it.each([
    ['/build?tab=1', { kind: 'in-app', path: '/build?tab=1' }],
    ['  /dashboard  ', { kind: 'in-app', path: '/dashboard' }],
    ['/api', { kind: 'host-api', path: '/api' }],
    ['/api/reports/1?x=2', { kind: 'host-api', path: '/api/reports/1?x=2' }],
    ['/apis', { kind: 'in-app', path: '/apis' }],
    ['https://example.com/a', { kind: 'external', url: 'https://example.com/a' }],
    ['http://example.com/', { kind: 'external', url: 'http://example.com/' }],
    ['mailto:help@corvantine.example', { kind: 'external', url: 'mailto:help@corvantine.example' }],
    ['javascript:alert(1)', { kind: 'refused' }],
    ['//evil.example/x', { kind: 'refused' }],
    ['/\\evil.example', { kind: 'refused' }],
    ['/bu\nild', { kind: 'refused' }],
    [' /build\n', { kind: 'in-app', path: '/build' }],
    ['https://exa\tmple.com', { kind: 'refused' }],
    ['build', { kind: 'refused' }],
  ])('%j -> %j', (target, expected) => expect(classifyLinkTarget(target)).toEqual(expected));
});

function setup({ appNet = true, openExternal = () => true, answer } = {}) {
  const win = new FakeWindow();
  win.location.assign = vi.fn();
  win.document = document;
  const saved = [];
  if (appNet) {
    win.__corvantineAppNet = {
      fetch: vi.fn(async () => answer),
      hostOrigin: async () => 'https://app.corvantine.example//',
      openExternal: vi.fn(openExternal),
      saveDownload: vi.fn(async (bytes, name) => {
        saved.push({ bytes: [...bytes], name });
        return `/home/u/Downloads/${name}`;
      }),
    };
  }
  const navigate = vi.fn();
  const log = { warn: vi.fn() };
  const events = [];
  win.addEventListener('corvantine-download', (event) => events.push(event.detail));
  return { win, navigate, log, events, saved, links: createAppLinks({ win, navigate, log }) };
}

describe('openAppLink', () => {
  it.each([
    { target: '/build', navigate: '/build' },
    { target: '/api/reports/1', external: 'https://app.corvantine.example/api/reports/1' },
    { target: 'https://docs.example/x', external: 'https://docs.example/x' },
    { target: 'mailto:a@b.example', assign: 'mailto:a@b.example' },
  ])('$target', async ({ target, navigate, external, assign }) => {
    const s = setup();
    expect(await s.links.openAppLink(target)).toBe(true);
    if (navigate) expect(s.navigate).toHaveBeenCalledWith(navigate);
    if (external) expect(s.win.__corvantineAppNet.openExternal).toHaveBeenCalledWith(external);
    if (assign) expect(s.win.location.assign).toHaveBeenCalledWith(assign);
  });

  it.each([
    { name: 'a refused target', target: 'javascript:x', setup: {}, code: 'link_refused' },
    { name: 'a refused outside opening', target: 'https://x.example', setup: { openExternal: () => false }, code: 'open_external_refused' },
  ])('logs $name and goes no further', async ({ target, setup: options, code }) => {
    const s = setup(options);
    expect(await s.links.openAppLink(target)).toBe(false);
    expect(s.log.warn).toHaveBeenCalledWith('[appLinks] could not open', expect.objectContaining({ message: code }));
    expect(s.navigate).not.toHaveBeenCalled();
  });

  it('goes in this window or a new one without the page network', async () => {
    const s = setup({ appNet: false });
    await s.links.openAppLink('/api/reports/1');
    expect(s.win.location.assign).toHaveBeenCalledWith('/api/reports/1');
    await s.links.openAppLink('https://x.example/', { newTab: true });
    expect(s.win.opened).toEqual([{ url: 'https://x.example/', target: '_blank', features: 'noopener' }]);
  });
});

describe('downloadAppLink', () => {
  const pdf = (headers = {}, status = 200) => new Response(new Uint8Array([37, 80, 68, 70]), { status, headers });

  it('saves through the routing with a name from the link and announces the path', async () => {
    const s = setup({ answer: pdf() });
    await s.links.downloadAppLink('/api/app/export');
    expect(s.win.__corvantineAppNet.fetch).toHaveBeenCalledWith('/api/app/export');
    expect(s.saved).toEqual([{ bytes: [37, 80, 68, 70], name: 'export.pdf' }]);
    expect(s.events).toEqual([{ ok: true, path: '/home/u/Downloads/export.pdf' }]);
  });

  it('takes the disposition name, or the given one', async () => {
    const s = setup({ answer: pdf({ 'content-disposition': `attachment; filename*=UTF-8''Cr%C3%A8me.pdf` }) });
    await s.links.downloadAppLink('/api/app/export');
    expect(s.saved[0].name).toBe('Creme.pdf');
    s.win.__corvantineAppNet.fetch.mockResolvedValueOnce(pdf());
    await s.links.downloadAppLink('/api/app/export', { filename: 'Q1 report.pdf' });
    expect(s.saved[1].name).toBe('Q1 report.pdf');
  });

  it.each([
    { name: 'an error status', answer: () => pdf({}, 404), reason: 'download_failed_404' },
    { name: 'a refused save', answer: () => pdf(), save: 'download_write_failed: disk full', reason: 'download_write_failed: disk full' },
    { name: 'a failed fetch', answer: () => Promise.reject(new Error('')), reason: 'download_failed' },
  ])('announces $name', async ({ answer, save, reason }) => {
    const s = setup();
    s.win.__corvantineAppNet.fetch.mockImplementation(answer);
    if (save) s.win.__corvantineAppNet.saveDownload.mockRejectedValue(save);
    await s.links.downloadAppLink('/api/app/export');
    expect(s.events).toEqual([{ ok: false, reason }]);
    expect(s.log.warn).toHaveBeenCalledWith('[appLinks] download failed', expect.anything());
  });
});
