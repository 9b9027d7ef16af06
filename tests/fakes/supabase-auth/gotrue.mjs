// The GoTrue REST calls the sign-in client (supabase-js) makes: password sign-up and sign-in, the
// refresh-token grant, the user and sign-out. Every call needs the project's anonymous key.
import { bearerOf, jsonObject, sendJson } from '../remote/http.mjs';

function authError(res, status, code, message) {
  sendJson(res, status, { code: status, error_code: code, msg: message });
}

const passwordOk = (value) => typeof value === 'string' && value.length >= 6;

export function gotrueRoutes({ accounts, anonKey }) {
  return async function gotrue(req, res, url, body) {
    if (!url.pathname.startsWith('/auth/v1/')) return false;
    if (req.headers.apikey !== anonKey) {
      sendJson(res, 401, { message: 'No API key found in request' });
      return true;
    }
    const path = url.pathname.slice('/auth/v1'.length);
    const json = jsonObject(body) ?? {};

    if (req.method === 'POST' && path === '/signup') {
      if (typeof json.email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(json.email)) {
        authError(res, 400, 'validation_failed', 'Unable to validate email address: invalid format');
      } else if (!passwordOk(json.password)) {
        authError(res, 422, 'weak_password', 'Password should be at least 6 characters.');
      } else {
        const user = accounts.addUser({ email: json.email, password: json.password, data: json.data ?? {} });
        if (!user) authError(res, 422, 'user_already_exists', 'User already registered');
        else sendJson(res, 200, accounts.issueSession(user.id));
      }
      return true;
    }
    if (req.method === 'POST' && path === '/token') {
      const grant = url.searchParams.get('grant_type');
      const session =
        grant === 'password' ? accounts.signIn(json.email, json.password)
        : grant === 'refresh_token' ? accounts.refresh(json.refresh_token)
        : undefined;
      if (session === undefined) authError(res, 400, 'unsupported_grant_type', 'unsupported grant type');
      else if (session === null && grant === 'password') authError(res, 400, 'invalid_credentials', 'Invalid login credentials');
      else if (session === null) authError(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      else sendJson(res, 200, session);
      return true;
    }
    if (req.method === 'GET' && path === '/user') {
      const user = accounts.userOf(bearerOf(req));
      if (user) sendJson(res, 200, user);
      else authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired');
      return true;
    }
    if (req.method === 'POST' && path === '/logout') {
      if (accounts.signOut(bearerOf(req))) {
        res.writeHead(204);
        res.end();
      } else {
        authError(res, 403, 'bad_jwt', 'invalid JWT');
      }
      return true;
    }
    authError(res, 404, 'not_found', 'no such auth route');
    return true;
  };
}
