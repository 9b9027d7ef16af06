import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router.js';
import './styles/base.css';

const app = createApp(App);
app.use(createAppRouter());
app.mount('#app');
