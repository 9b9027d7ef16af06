import { DOWNLOAD_EVENT } from './app-links.js';
import { isDownloadLikePath } from './download-names.js';
import { isEntryPath, isWebOnlyRoute, normalizePath, routeMetaOf } from '../seats/route-paths.js';
import { openOutside as shellOpenOutside } from '../bridge/shell-io.js';

// What a click on an address (or a window opening) becomes inside the desktop build: "none"
// (normal navigation), "api" (path with query) or "external" (url).
export function classifyClickTarget(href, pageUrl, defaultRemoteOrigin) {
  let url;
  let page;
  try {
    page = new URL(pageUrl);
    url = new URL(href, page);
  } catch {
    return { kind: 'none' };
  }
  if (url.protocol !== page.protocol || url.host !== page.host) {
    return url.protocol === 'https:' ? { kind: 'external', url: url.href } : { kind: 'none' };
  }
  const path = normalizePath(url.pathname);
  if (path === '/api' || path.startsWith('/api/')) return { kind: 'api', path: url.pathname + url.search };
  if (isEntryPath(path)) return { kind: 'none' };
  if (isWebOnlyRoute(path, routeMetaOf(url.pathname))) {
    return { kind: 'external', url: defaultRemoteOrigin + url.pathname + url.search + url.hash };
  }
  return { kind: 'none' };
}

export function installLinkInterception({ win, config, appLinks, showToast }) {
  const doc = win.document;
  // The platform's own window opening, kept before it is replaced below.
  const platformOpen = win.open.bind(win);
  const openOutside = (url) => {
    if (!shellOpenOutside(url, win)) platformOpen(url, '_blank', 'noopener,noreferrer');
  };
  const handleApi = (path) => (isDownloadLikePath(path) ? appLinks.downloadAppLink(path) : appLinks.openAppLink(path));

  doc.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const anchor = event.target instanceof win.Element ? event.target.closest('a[href]') : null;
      if (!anchor) return;
      const target = classifyClickTarget(anchor.getAttribute('href'), win.location.href, config.defaultRemoteOrigin);
      if (target.kind === 'api') {
        event.preventDefault();
        handleApi(target.path);
      } else if (target.kind === 'external') {
        if (!anchor.hasAttribute('download')) event.preventDefault();
        openOutside(target.url);
      }
    },
    true,
  );

  win.open = (url, ...rest) => {
    const target = url == null ? { kind: 'none' } : classifyClickTarget(String(url), win.location.href, config.defaultRemoteOrigin);
    if (target.kind === 'external') {
      openOutside(target.url);
      return null;
    }
    if (target.kind === 'api') {
      handleApi(target.path);
      return null;
    }
    return platformOpen(url, ...rest);
  };

  win.addEventListener(DOWNLOAD_EVENT, (event) => {
    const detail = event.detail ?? {};
    if (detail.ok) {
      const where = String(detail.path ?? '').split('/').filter(Boolean).slice(-2).join('/');
      showToast(`Saved to ${where}`, { durationMs: 3000 });
    } else {
      showToast('The download did not finish. Try again.', { tone: 'error', durationMs: 5000 });
    }
  });
}
