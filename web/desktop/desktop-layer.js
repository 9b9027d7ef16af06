import { nextTick } from 'vue';
import { createAppLinks } from './shell/app-links.js';
import { hasShellBridge } from './bridge/bridge.js';
import { createFolderPicker } from './shell/folder-picker.js';
import { createFolderScan } from './shell/folder-scan.js';
import { installFirstRunTrigger } from './models/first-run-download.js';
import { installErrorReports } from './shell/error-reports.js';
import { GO_TARGETS, installGoMenu } from './shell/go-menu.js';
import { installLinkInterception } from './shell/link-interception.js';
import { applyMacTitlebarFlag } from './shell/mac-titlebar.js';
import { createNotificationAnnouncer, currentSeatOf } from './shell/native-notifications.js';
import { installOnboardingLinks } from './links/onboarding-links.js';
import { installOpenLinks } from './shell/open-links.js';
import { useRouteMeta } from './seats/route-paths.js';
import { createPerfMonitor, watchRouteTransitions } from './shell/perf.js';
import { installDesktopGuard } from './seats/route-guard.js';
import { createConsoleLinker, installSessionLinks } from './links/session-links.js';
import { createOnboardingHomes, createSeatDirectory, lastSeat, signInUserId, storedUserSeats } from './seats/seats.js';
import { openExternal } from './bridge/shell-io.js';
import { installSelectionRule } from './shell/text-selection.js';
import { installUpdateEvents } from './status/use-desktop-update.js';
import { pageStorage } from '@/page-storage.js';

// The page's desktop layer on top of the router, after "desktop-fetch". Steps marked "every
// build" also run in a browser; the rest only in the desktop build.
export function installDesktopLayer({ router, win, config, authClient, request, showToast }) {
  const storage = pageStorage('local', win);
  const desktop = Boolean(config.desktopSpaStatic);
  useRouteMeta((path) => router.resolve(path).meta);

  const perf = createPerfMonitor();
  let mounted = false;
  if (desktop) {
    win.__corvantinePerf = perf;
    watchRouteTransitions(router, perf, {
      isMounted: () => mounted,
      afterRender: (end) => nextTick(end),
    });
  }

  const seats = createSeatDirectory({ fetchMemberships: () => request('/api/orgs/memberships'), storage });
  installDesktopGuard(router, {
    config,
    win,
    storage,
    openOutside: (url) => openExternal(url, win),
    lookups: {
      userId: () => signInUserId({ authClient, storage, isOnline: () => win.navigator.onLine !== false }),
      seats: (userId) => seats.desktopSeats(userId),
      onboardingHome: createOnboardingHomes({ askSession: () => request('/api/auth/session'), storage }),
    },
  });

  // Every build.
  installOpenLinks({ win, router, config, openOutside: (url) => openExternal(url, win) });
  installOnboardingLinks({ win, router, request, sessionStorage: pageStorage('session', win) });
  applyMacTitlebarFlag({ win, config });
  installFirstRunTrigger({ win, storage });

  const appLinks = createAppLinks({ win, navigate: (path) => router.push(path) });
  const folders = createFolderPicker(win);
  let notifications = null;
  let sessionLinks = null;
  if (desktop) {
    sessionLinks = installSessionLinks({
      win,
      storage,
      sessionStorage: pageStorage('session', win),
      router,
      request,
      authClient,
      linkConsole: createConsoleLinker({ win, config, request }),
    });
    installErrorReports(win);
    installLinkInterception({ win, config, appLinks, showToast });
    installGoMenu({ win, router });
    installUpdateEvents(win);
    installSelectionRule(win.document);
    notifications = createNotificationAnnouncer({
      win,
      context: () => ({
        seats: storedUserSeats(storage),
        currentSeat: currentSeatOf(router.currentRoute.value.path, lastSeat(storage)),
      }),
    });
  }

  return {
    perf,
    appLinks,
    folders,
    notifications,
    // Terminal palette entry: offered only while the shell bridge is there.
    folderScan: (notice) =>
      hasShellBridge(win)
        ? createFolderScan({ pickPath: folders.pickLocalFolderPath, request, storage, notice })
        : null,
    mounted() {
      mounted = true;
      if (!desktop) return;
      perf.record('coldStart', 'shell mounted', win.performance.now());
      sessionLinks.mounted();
      // Load the Go menu's pages while the window is idle, so that jumping there costs no fetch.
      const idle = win.requestIdleCallback?.bind(win) ?? ((run) => setTimeout(run, 200));
      idle(() => {
        for (const route of router.getRoutes()) {
          const load = route.components?.default;
          if (GO_TARGETS.includes(route.path) && typeof load === 'function') load().catch(() => {});
        }
      });
    },
  };
}
