import {
  CONNECT_PAGE,
  connectRedirect,
  DESKTOP_HOME,
  isBrowserOnlyRoute,
  isCounselRoute,
  isDesktopNeutral,
  isEntryPath,
  isOnboardingToken,
  isWebOnlyRoute,
  normalizePath,
  ONBOARDING_HOMES,
  ONBOARDING_ROUTE,
  sanitizeNextPath,
  WEB_SEAT_PAGE,
} from './route-paths.js';
import { isWebSeatUser, rememberSeat } from './seats.js';

const firstQueryValue = (value) => (Array.isArray(value) ? value[0] : value);

function onboardingPath(state) {
  return isOnboardingToken(state.onboardToken) ? `${ONBOARDING_ROUTE}?token=${encodeURIComponent(state.onboardToken)}` : null;
}

// Where a desktop user belongs, given the guard state.
export function desktopHome(state) {
  const onboarding = onboardingPath(state);
  if (!state.signedIn) return onboarding ? connectRedirect(onboarding) : CONNECT_PAGE;
  if (onboarding) return onboarding;
  if (isWebSeatUser(state.seats)) return WEB_SEAT_PAGE;
  if (ONBOARDING_HOMES.includes(state.onboardingHome)) return state.onboardingHome;
  return DESKTOP_HOME;
}

// The path to replace a navigation to `route` with ({ path, fullPath, query, meta }), or null.
export function decideDesktopRoute(route, state) {
  const path = normalizePath(route.path);
  const query = route.query ?? {};
  if (isBrowserOnlyRoute(route.meta)) return desktopHome(state);
  if (ONBOARDING_HOMES.includes(path)) return state.signedIn ? null : connectRedirect(route.fullPath);

  if (!isWebOnlyRoute(path, route.meta)) {
    if (isDesktopNeutral(path)) return null;
    if (!state.signedIn) return connectRedirect(route.fullPath);
    if (isWebSeatUser(state.seats)) return WEB_SEAT_PAGE;
    if (state.onboardingHome) return state.onboardingHome;
    return null;
  }

  const code = firstQueryValue(query.code);
  if (path === '/' && typeof code === 'string' && /^[A-Za-z0-9_-]{1,512}$/.test(code)) {
    return `/auth/confirm?code=${code}`;
  }
  const token = firstQueryValue(query.token);
  if (path === '/onboarding' && isOnboardingToken(token)) return `${ONBOARDING_ROUTE}?token=${token}`;

  const home = desktopHome(state);
  const next = isEntryPath(path) ? sanitizeNextPath(query.next) : '';
  if (home.startsWith(`${CONNECT_PAGE}?`)) return home;
  if (home === CONNECT_PAGE) return next ? `${CONNECT_PAGE}?next=${encodeURIComponent(next)}` : home;
  if (home === DESKTOP_HOME && next) return next;
  return home;
}

// The guard on the router. `lookups` gives the user id, seats and onboarding home; `openOutside`
// opens a URL in the browser.
export function installDesktopGuard(router, { config, win, storage, lookups, openOutside }) {
  let booted = false;

  router.beforeEach(async (to, from) => {
    if (!config.desktopSpaStatic) return true;
    const path = normalizePath(to.path);
    const webOnly = isWebOnlyRoute(path, to.meta);
    if (!webOnly && isDesktopNeutral(path)) return true;
    const boot = !booted || isDesktopNeutral(normalizePath(from.path));
    booted = true;

    const userId = await lookups.userId();
    const seats = await lookups.seats(userId);
    const onboardingHome = await lookups.onboardingHome(userId, seats);
    const state = { signedIn: Boolean(userId), onboardToken: win.__corvantineOnboardToken, seats, onboardingHome, boot };

    const bothSeats = Array.isArray(seats) && seats.includes('operator') && seats.includes('counsel');
    if (state.signedIn && !boot && bothSeats && isCounselRoute(path, to.meta) && !isEntryPath(path)) {
      openOutside(config.defaultRemoteOrigin + to.fullPath);
      return false;
    }

    const decision = decideDesktopRoute(to, state);
    rememberSeat(normalizePath(decision ?? to.path), storage);
    if (decision && decision !== to.fullPath) {
      const target = router.resolve(decision);
      return { path: target.path, query: target.query, hash: target.hash, replace: true };
    }
    return true;
  });
}
