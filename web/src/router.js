import { createRouter, createWebHistory } from 'vue-router';
import WorkspaceLayout from './layout/WorkspaceLayout.vue';
import { browserRoutes } from '@desktop/browser/routes.js';
import TerminalPage from './pages/terminal/TerminalPage.vue';
import { reviewRoute } from './pages/terminal/review-link.js';

const lazy = {
  bare: () => import('./layout/BareLayout.vue'),
  welcome: () => import('./pages/WelcomePage.vue'),
  connect: () => import('@desktop/links/DesktopConnectPage.vue'),
  webSeat: () => import('@desktop/seats/DesktopWebSeatPage.vue'),
  dashboard: () => import('./pages/DashboardPage.vue'),
  decisions: () => import('./pages/workspace/DecisionsPage.vue'),
  build: () => import('./pages/workspace/BuildPage.vue'),
  linkApp: () => import('./pages/workspace/LinkAppPage.vue'),
  offlineWork: () => import('@desktop/models/OfflineWorkPage.vue'),
  pathways: () => import('./pages/workspace/PathwaysPage.vue'),
  settings: () => import('./pages/workspace/SettingsPage.vue'),
  databaseChecks: () => import('./pages/workspace/DatabaseChecksPage.vue'),
  agentSettings: () => import('./pages/workspace/AgentsSettingsPage.vue'),
  dashboardOnboarding: () => import('./pages/workspace/DashboardOnboardingPage.vue'),
  applications: () => import('./pages/ApplicationsPage.vue'),
  filings: () => import('./pages/FilingsPage.vue'),
  onboarding: () => import('./pages/OnboardingPage.vue'),
  notFound: () => import('./pages/NotFoundPage.vue'),
};

// Route metadata: `title` for the title area, `layout` ("marketing" for the web's public
// pages), `mirrorOf` for a route that shows another area's page.
// The terminal is the desktop window's first page, so it is in the entry chunk; every other
// page loads on demand.
export const routes = [
  {
    path: '/',
    component: lazy.bare,
    children: [
      { path: '', name: 'welcome', component: lazy.welcome, meta: { layout: 'marketing' } },
      { path: 'onboarding', name: 'onboarding', component: lazy.onboarding, meta: { title: 'Onboarding' } },
      { path: 'desktop-connect', name: 'desktop-connect', component: lazy.connect },
      { path: 'desktop-web-seat', name: 'desktop-web-seat', component: lazy.webSeat },
      ...browserRoutes,
    ],
  },
  {
    path: '/',
    component: WorkspaceLayout,
    children: [
      { path: 'orchestrators/terminal', name: 'terminal', component: TerminalPage, meta: { title: 'Terminal' } },
      { path: 'terminal', redirect: '/orchestrators/terminal' },
      { path: 'droviking', redirect: reviewRoute },
      { path: 'build', name: 'build', component: lazy.build, meta: { title: 'Build' } },
      { path: 'build/link', name: 'link-app', component: lazy.linkApp, meta: { title: 'Link an app' } },
      { path: 'dashboard', name: 'dashboard', component: lazy.dashboard, meta: { title: 'Dashboard' } },
      { path: 'dashboard/decisions', name: 'decisions', component: lazy.decisions, meta: { title: 'Decisions' } },
      { path: 'dashboard/offline-work', name: 'offline-work', component: lazy.offlineWork, meta: { title: 'Local models' } },
      { path: 'dashboard/pathways', name: 'pathways', component: lazy.pathways, meta: { title: 'Pathways' } },
      { path: 'dashboard/settings', name: 'settings', component: lazy.settings, meta: { title: 'Settings' } },
      { path: 'dashboard/settings/agents', name: 'agent-settings', component: lazy.agentSettings, meta: { title: 'Models and agents' } },
      { path: 'dashboard/database-checks', name: 'database-checks', component: lazy.databaseChecks, meta: { title: 'Database checks' } },
      {
        path: 'dashboard/onboarding',
        name: 'dashboard-onboarding',
        component: lazy.dashboardOnboarding,
        meta: { title: 'Set up your workspace' },
      },
      { path: 'applications', name: 'applications', component: lazy.applications, meta: { title: 'Applications' } },
      { path: 'filings', name: 'filings', component: lazy.filings, meta: { title: 'Filings' } },
    ],
  },
  { path: '/:pathMatch(.*)*', name: 'not-found', component: lazy.notFound, meta: { title: 'Page not found' } },
];

export function createAppRouter(history = createWebHistory()) {
  const router = createRouter({ history, routes });
  router.afterEach((to) => {
    const title = to.meta.title;
    document.title = title ? `${title} · Corvantine` : 'Corvantine';
  });
  return router;
}
