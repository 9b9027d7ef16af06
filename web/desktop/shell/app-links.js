import { errorText } from '../bridge/bridge.js';
import { chooseDownloadName } from './download-names.js';

export const DOWNLOAD_EVENT = 'corvantine-download';

// "refused", "in-app" (path), "host-api" (path under /api) or "external" (https, http, mailto).
export function classifyLinkTarget(value) {
  const target = String(value ?? '').trim();
  if (/[\r\n\t]/.test(target)) return { kind: 'refused' };
  if (target.startsWith('/') && !target.startsWith('//') && !target.startsWith('/\\')) {
    const path = target.split(/[?#]/, 1)[0];
    return path === '/api' || path.startsWith('/api/') ? { kind: 'host-api', path: target } : { kind: 'in-app', path: target };
  }
  try {
    const url = new URL(target);
    if (['https:', 'http:', 'mailto:'].includes(url.protocol)) return { kind: 'external', url: url.href };
  } catch {
    // Not an absolute URL.
  }
  return { kind: 'refused' };
}

function failure(code, extra = {}) {
  return Object.assign(new Error(code), extra);
}

// Link opening and downloading for any target the page holds. `navigate` moves this window to an
// in-app path.
export function createAppLinks({ win, navigate = (path) => win.location.assign(path), log = console }) {
  const appNet = () => (typeof win.__corvantineAppNet?.fetch === 'function' ? win.__corvantineAppNet : null);

  async function open(target, newTab) {
    const link = classifyLinkTarget(target);
    if (link.kind === 'refused') throw failure('link_refused');
    const net = appNet();
    if (link.kind === 'in-app') return navigate(link.path);
    if (!net) {
      const address = link.kind === 'external' ? link.url : link.path;
      if (link.kind === 'external' && newTab) win.open(address, '_blank', 'noopener');
      else win.location.assign(address);
      return undefined;
    }
    const address = link.kind === 'host-api' ? (await net.hostOrigin()).replace(/\/+$/, '') + link.path : link.url;
    if (address.startsWith('mailto:')) return win.location.assign(address);
    if (!net.openExternal(address)) throw failure('open_external_refused');
    return undefined;
  }

  async function openAppLink(target, { newTab = false } = {}) {
    try {
      await open(target, newTab);
      return true;
    } catch (error) {
      log.warn('[appLinks] could not open', error);
      return false;
    }
  }

  function announce(detail) {
    win.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail }));
  }

  async function downloadAppLink(target, { newTab = false, filename } = {}) {
    const net = appNet();
    if (!net) {
      const anchor = win.document.createElement('a');
      anchor.href = target;
      if (newTab) {
        anchor.target = '_blank';
        anchor.rel = 'noopener noreferrer';
      }
      win.document.body.appendChild(anchor);
      anchor.click();
      anchor.remove();
      return;
    }
    try {
      const response = await net.fetch(target);
      if (!response.ok) throw failure(`download_failed_${response.status}`, { statusCode: response.status });
      const bytes = new Uint8Array(await response.arrayBuffer());
      const name = chooseDownloadName({ filename, disposition: response.headers.get('content-disposition'), target });
      const path = await net.saveDownload(bytes, name);
      if (path) announce({ ok: true, path });
    } catch (error) {
      log.warn('[appLinks] download failed', error);
      announce({ ok: false, reason: errorText(error) || 'download_failed' });
    }
  }

  return { openAppLink, downloadAppLink };
}
