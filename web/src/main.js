import { createApp, watch } from 'vue';
import { installDesktopFetch } from '@desktop/console/desktop-fetch.js';
import { installDesktopLayer } from '@desktop/desktop-layer.js';
import App from './App.vue';
import { createSignInClient } from './auth/sign-in-client.js';
import { publicConfig } from './config.js';
import { DESKTOP_KEY } from '@desktop/desktop-context.js';
import { useRequestFunction } from './net/request.js';
import { startNotificationFeed } from './notifications/feed.js';
import { notificationList } from './notifications/store.js';
import { createAppRouter } from './router.js';
import { showToast } from './ui/toasts.js';
import './styles/base.css';

const authClient = createSignInClient(publicConfig);
// "desktop-fetch": before any feature code can issue a request.
const { request } = installDesktopFetch({ win: window, config: publicConfig, authClient });
useRequestFunction(request);

const router = createAppRouter();
const desktop = installDesktopLayer({ router, win: window, config: publicConfig, authClient, request, showToast });

const app = createApp(App);
app.provide(DESKTOP_KEY, { ...desktop, authClient, config: publicConfig });
app.use(router);
router
  .isReady()
  .catch(() => {})
  .then(() => {
    app.mount('#app');
    desktop.mounted();
    const feed = startNotificationFeed({ request, win: window });
    // What was there before this page load is not news: only later notifications are announced.
    if (desktop.notifications) {
      feed.whenRead.then(() => {
        desktop.notifications.seed(notificationList.value);
        watch(notificationList, (list) => desktop.notifications.consider(list));
      });
    }
  });
