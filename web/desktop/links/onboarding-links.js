import { DESKTOP_HOME, isOnboardingToken, normalizePath, ONBOARDING_ROUTE } from '../seats/route-paths.js';
import { handledLinks } from './handled-links.js';

export const ONBOARD_EVENT = 'corvantine-onboard';
export const ONBOARDING_STATUS_PATH = '/api/v1/desktop/rlo/status';
export const HANDLED_ONBOARDING_KEY = 'corvantine:desktop-onboard-links:v1';

// The onboarding links the shell hands over: a token opens the onboarding page with it, once per
// window, a reload included; an "open" asks the remote service whether onboarding requests wait,
// and opens the terminal when there are none.
export function installOnboardingLinks({ win, router, request, sessionStorage }) {
  const handled = handledLinks(sessionStorage, HANDLED_ONBOARDING_KEY);

  function handleToken(token) {
    if (!isOnboardingToken(token) || handled.has(token)) return;
    const current = router.currentRoute.value;
    if (normalizePath(current.path) === ONBOARDING_ROUTE && current.query.token === token) return;
    handled.add(token);
    win.__corvantineOnboardToken = undefined;
    router.push({ path: ONBOARDING_ROUTE, query: { token } });
  }

  async function handleOpen(value) {
    if (typeof value !== 'string' || value === '' || handled.has(`open:${value}`)) return;
    handled.add(`open:${value}`);
    win.__corvantineOnboardOpen = undefined;
    let count = null;
    try {
      const answer = await request(ONBOARDING_STATUS_PATH);
      if (Array.isArray(answer?.data?.requests)) count = answer.data.requests.length;
    } catch {
      // No answer counts as "requests may wait".
    }
    const target = count === 0 ? DESKTOP_HOME : ONBOARDING_ROUTE;
    if (normalizePath(router.currentRoute.value.path) !== target) router.push(target);
  }

  win.addEventListener(ONBOARD_EVENT, (event) => {
    const detail = event.detail ?? {};
    if (detail.open) handleOpen(detail.open);
    else handleToken(detail.token);
  });
  if (win.__corvantineOnboardToken !== undefined) handleToken(win.__corvantineOnboardToken);
  if (win.__corvantineOnboardOpen !== undefined) handleOpen(win.__corvantineOnboardOpen);
}
