// The signed-in user's memberships, and the desktop API that a linked console calls with its key.
import { bearerOf, refuse, sendJson } from './http.mjs';

export function orgRoutes({ accounts, directory }) {
  return async function orgs(req, res, url) {
    if (url.pathname === '/api/orgs/memberships' && req.method === 'GET') {
      const user = accounts.userOf(bearerOf(req));
      if (!user) return refuse(res, 401, 'not_signed_in', 'sign in first'), true;
      const member = directory.memberOf(user.id);
      sendJson(res, 200, { memberships: member ? [{ organization: member.organization, role: member.role }] : [] });
      return true;
    }
    if (url.pathname.startsWith('/api/v1/desktop/')) {
      const entry = directory.keyEntry(bearerOf(req));
      if (!entry) return refuse(res, 401, 'key_unknown', 'a desktop key is required'), true;
      // The workspace the key belongs to: the app names it before a key replaces another.
      if (url.pathname === '/api/v1/desktop/workspace' && req.method === 'GET') {
        const member = directory.memberOf(entry.userId);
        if (!member) return refuse(res, 404, 'not_found', 'the key belongs to no workspace'), true;
        sendJson(res, 200, { ok: true, workspace: { id: member.organization.id, name: member.organization.name } });
        return true;
      }
      if (url.pathname === '/api/v1/desktop/rlo/status' && req.method === 'GET') {
        const member = directory.memberOf(entry.userId);
        sendJson(res, 200, { ok: true, data: { requests: member?.requests ?? [] } });
        return true;
      }
      return refuse(res, 404, 'not_found'), true;
    }
    return false;
  };
}
