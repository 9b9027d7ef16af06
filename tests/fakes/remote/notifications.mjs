// The signed-in user's notification list, as the web application's feed reads it.
import { bearerOf, refuse, sendJson } from './http.mjs';

export function notificationRoutes({ accounts, directory }) {
  return async function notifications(req, res, url) {
    if (url.pathname !== '/api/notifications') return false;
    if (req.method !== 'GET') return refuse(res, 405, 'method_not_allowed'), true;
    const user = accounts.userOf(bearerOf(req));
    if (!user) return refuse(res, 401, 'not_signed_in', 'sign in first'), true;
    sendJson(res, 200, { notifications: directory.notificationsOf(user.id) });
    return true;
  };
}
