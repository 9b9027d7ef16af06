import { shallowRef } from 'vue';

// The user's notification list as the page holds it ({ id, type, priority, action_url, read,
// dismissed }); the web application's feed replaces the value when it loads or changes.
export const notificationList = shallowRef([]);
