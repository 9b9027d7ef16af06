import { isBrowserOnlyRoute, isCounselRoute, normalizePath, routeMetaOf, sanitizeNextPath } from '../seats/route-paths.js';

export const OPEN_EVENT = 'corvantine-open';
export const OPEN_REPEAT_MS = 30000;

// "open" links from the shell: counsel pages go to the browser, other in-app paths to the router,
// except the pages that belong in the browser.
// The shell may deliver the same link twice (at once and again when its console is ready), so a
// target is acted on at most once in 30 s.
export function installOpenLinks({ win, router, config, openOutside, now = Date.now }) {
  let last = null;

  function actOnce(key, act) {
    if (last && last.key === key && now() - last.at < OPEN_REPEAT_MS) return;
    last = { key, at: now() };
    act();
  }

  function handle(value) {
    win.__corvantineOpenTo = undefined;
    if (typeof value !== 'string') return;
    const target = sanitizeNextPath(value, { webOnlyTest: false });
    if (!target || isBrowserOnlyRoute(routeMetaOf(target))) return;
    if (isCounselRoute(normalizePath(target), routeMetaOf(target))) {
      const url = config.defaultRemoteOrigin + target;
      actOnce(url, () => openOutside(url));
      return;
    }
    const path = sanitizeNextPath(target);
    if (!path) return;
    actOnce(path, () => {
      if (router.currentRoute.value.fullPath !== path) router.push(path);
    });
  }

  win.addEventListener(OPEN_EVENT, (event) => handle(event.detail?.to));
  if (win.__corvantineOpenTo !== undefined) handle(win.__corvantineOpenTo);
}
