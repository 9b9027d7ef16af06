// The remote site's pages that hand links to the desktop app, and its own sign-in pages. Each
// page sets its own document title.
const browserPages = {
  desktopSignIn: () => import('./DesktopSignInPage.vue'),
  connectApp: () => import('./ConnectAppPage.vue'),
  desktopReturn: () => import('./DesktopReturnPage.vue'),
  auth: () => import('./AuthPage.vue'),
  authConfirm: () => import('./AuthConfirmPage.vue'),
};

// The first three hand links to the desktop from the user's browser (`browserOnly`): the desktop
// window never shows them.
const browserOnly = { browserOnly: true };

export const browserRoutes = [
  { path: 'desktop-sign-in', name: 'desktop-sign-in', component: browserPages.desktopSignIn, meta: browserOnly },
  { path: 'connect-app', name: 'connect-app', component: browserPages.connectApp, meta: browserOnly },
  { path: 'auth/desktop-return', name: 'desktop-return', component: browserPages.desktopReturn, meta: browserOnly },
  { path: 'auth/login', name: 'auth-login', component: browserPages.auth, props: { mode: 'login' } },
  { path: 'auth/signup', name: 'auth-signup', component: browserPages.auth, props: { mode: 'signup' } },
  { path: 'auth/confirm', name: 'auth-confirm', component: browserPages.authConfirm },
];
