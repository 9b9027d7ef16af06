// Desktop keys: minted for a signed-in member who is an admin or owner of the organisation.
import { bearerOf, jsonObject, refuse, sendJson } from './http.mjs';
import { MINTING_ROLES } from './directory.mjs';

const SCOPES = new Set(['read', 'write']);

export function keyRoutes({ accounts, directory, now }) {
  return async function keys(req, res, url, body) {
    if (url.pathname !== '/api/settings/api-keys') return false;
    if (req.method !== 'POST') return refuse(res, 405, 'method_not_allowed'), true;
    const user = accounts.userOf(bearerOf(req));
    if (!user) return refuse(res, 401, 'not_signed_in', 'sign in first'), true;
    const member = directory.memberOf(user.id);
    if (!member || !MINTING_ROLES.has(member.role)) {
      return refuse(res, 403, 'forbidden', 'only an admin or owner can mint keys'), true;
    }
    const json = jsonObject(body);
    const name = typeof json?.name === 'string' ? json.name.trim() : '';
    const scopes = json?.scopes;
    if (!name || name.length > 100) return refuse(res, 400, 'name_malformed', 'a name of 1 to 100 characters'), true;
    if (!Array.isArray(scopes) || scopes.length === 0 || !scopes.every((s) => SCOPES.has(s))) {
      return refuse(res, 400, 'scopes_malformed', 'scopes are read and write'), true;
    }
    const key = directory.mintKey(user.id, name, [...new Set(scopes)], now());
    sendJson(res, 200, { api_key: key, name, scopes });
    return true;
  };
}
