import { createApp } from 'vue';
import { installDesktopFetch } from '../desktop/desktop-fetch.js';
import App from './App.vue';
import { createSignInClient } from './auth/sign-in-client.js';
import { publicConfig } from './config.js';
import { useRequestFunction } from './net/request.js';
import { createAppRouter } from './router.js';
import './styles/base.css';

const authClient = createSignInClient(publicConfig);
// "desktop-fetch": before any feature code can issue a request.
const { request } = installDesktopFetch({ win: window, config: publicConfig, authClient });
useRequestFunction(request);

const app = createApp(App);
app.use(createAppRouter());
app.mount('#app');
