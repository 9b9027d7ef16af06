import { createRouter, createWebHistory } from 'vue-router';
import WorkspaceLayout from './layout/WorkspaceLayout.vue';
import TerminalPage from './pages/terminal/TerminalPage.vue';

// The terminal is the desktop window's first page, so it is in the entry chunk; every other
// page loads on demand.
export const routes = [
  { path: '/', redirect: '/orchestrators/terminal' },
  {
    path: '/',
    component: WorkspaceLayout,
    children: [
      { path: 'orchestrators/terminal', name: 'terminal', component: TerminalPage, meta: { title: 'Terminal' } },
      { path: 'terminal', redirect: '/orchestrators/terminal' },
      {
        path: 'dashboard',
        name: 'dashboard',
        component: () => import('./pages/DashboardPage.vue'),
        meta: { title: 'Dashboard' },
      },
      {
        path: 'applications',
        name: 'applications',
        component: () => import('./pages/ApplicationsPage.vue'),
        meta: { title: 'Applications' },
      },
      {
        path: 'filings',
        name: 'filings',
        component: () => import('./pages/FilingsPage.vue'),
        meta: { title: 'Filings' },
      },
      {
        path: 'onboarding',
        name: 'onboarding',
        component: () => import('./pages/OnboardingPage.vue'),
        meta: { title: 'Onboarding' },
      },
    ],
  },
  {
    path: '/:pathMatch(.*)*',
    name: 'not-found',
    component: () => import('./pages/NotFoundPage.vue'),
    meta: { title: 'Page not found' },
  },
];

export function createAppRouter(history = createWebHistory()) {
  const router = createRouter({ history, routes });
  router.afterEach((to) => {
    const title = to.meta.title;
    document.title = title ? `${title} · Corvantine` : 'Corvantine';
  });
  return router;
}
