import { isPublicPage } from '@/public-pages.js';

// Path classes of the desktop build. Every test works on the normalized path; a route's
// `mirrorOf` metadata (a path or a list) counts as well as its own path where said.

export const CONNECT_PAGE = '/desktop-connect';
export const DESKTOP_HOME = '/orchestrators/terminal';
export const WEB_SEAT_PAGE = '/desktop-web-seat';
export const ONBOARDING_ROUTE = '/dashboard/onboarding';
export const ONBOARDING_HOMES = ['/onboarding/account', '/onboarding/operator'];
export const MARKETING_LAYOUT = 'marketing';

// The text before "?" or "#", without trailing slashes; "/" when nothing is left.
export function normalizePath(value) {
  const path = String(value ?? '').split(/[?#]/, 1)[0];
  if (path === '') return '/';
  if (path.length > 1) return path.replace(/\/+$/, '') || '/';
  return path;
}

const underOrEqual = (path, root) => path === root || path.startsWith(`${root}/`);

export function isEntryPath(path) {
  return ['/', '/index', '/login', '/counsel/login', '/onboarding'].includes(path) || path.startsWith('/auth/');
}

export function isDesktopNeutral(path) {
  return [CONNECT_PAGE, WEB_SEAT_PAGE, '/auth/confirm'].includes(path) || path.startsWith('/dev/');
}

function withMirrors(path, meta = {}) {
  const mirrors = meta.mirrorOf === undefined ? [] : [meta.mirrorOf].flat();
  return [path, ...mirrors.filter((m) => typeof m === 'string').map(normalizePath)];
}

const counselPath = (p) =>
  ['/counsel', '/legal-os'].some((root) => p === root || p.startsWith(`${root}/`) || p.startsWith(`${root}-`));

export function isCounselRoute(path, meta) {
  return withMirrors(path, meta).some(counselPath);
}

export function isBankRoute(path, meta) {
  return withMirrors(path, meta).some((p) => underOrEqual(p, '/banks') || underOrEqual(p, '/portfolio'));
}

export function isRegulatorRoute(path, meta) {
  return withMirrors(path, meta).some((p) => underOrEqual(p, '/regulator'));
}

export function isPublicRoute(path, meta = {}) {
  if (meta.layout === MARKETING_LAYOUT) return true;
  return !isDesktopNeutral(path) && (isPublicPage(path) || path === '/pricing');
}

export function isWebOnlyRoute(path, meta = {}) {
  return isCounselRoute(path, meta) || isPublicRoute(path, meta) || isBankRoute(path, meta) || isRegulatorRoute(path, meta);
}

// The remote site's pages that hand links to the desktop from the user's browser: their routes
// say `browserOnly`. The front end carries them for the site; the desktop window never shows
// them (opened there, they would send the window to a corvantine: link and leave it there).
export function isBrowserOnlyRoute(meta = {}) {
  return meta.browserOnly === true;
}

// How the page's router describes a path (its route's metadata); set once the router exists.
let metaFor = () => ({});
export function useRouteMeta(lookup) {
  metaFor = lookup;
}
export function routeMetaOf(path) {
  try {
    return metaFor(path) ?? {};
  } catch {
    return {};
  }
}

// An in-app path that is safe to go to after a step, or "". With `webOnlyTest` false the test
// for pages that belong on the web is left to the caller.
export function sanitizeNextPath(value, { webOnlyTest = true } = {}) {
  const text = Array.isArray(value) ? value[0] : value;
  if (typeof text !== 'string' || !text.startsWith('/')) return '';
  // Control characters go too: a URL parser drops tabs and line breaks, so "/\t/host" would
  // become "//host" once it is resolved.
  if (text.startsWith('//') || text.includes('\\') || /[\u0000-\u001f\u007f]/.test(text)) return '';
  const lowered = text.split(/[?#]/, 1)[0].toLowerCase().replace(/\/{2,}/g, '/');
  if (underOrEqual(lowered, '/ops') || underOrEqual(lowered, '/admin')) return '';
  const path = normalizePath(text);
  if (isPublicPage(path) && path !== '/oauth/authorize') return '';
  if (isDesktopNeutral(path)) return '';
  if (webOnlyTest && isWebOnlyRoute(path, routeMetaOf(text))) return '';
  return text;
}

export function connectRedirect(path) {
  const next = sanitizeNextPath(path);
  return next ? `${CONNECT_PAGE}?next=${encodeURIComponent(next)}` : CONNECT_PAGE;
}

// An onboarding token as the shell's links carry it: 43 letters, digits, "_" or "-".
export function isOnboardingToken(value) {
  return typeof value === 'string' && /^[A-Za-z0-9_-]{43}$/.test(value);
}
