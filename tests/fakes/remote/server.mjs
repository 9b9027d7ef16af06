// A stand-in for the product's remote service and its hosted sign-in service, on one loopback
// origin. Each area is a route module (a factory taking the shared context and giving a handler
// that answers a request or returns false); the server tries them in the order of ROUTES.
// It keeps every request it saw: { method, url, headers, body }.
import { createServer } from 'node:http';

import { createAccounts } from '../supabase-auth/accounts.mjs';
import { gotrueRoutes } from '../supabase-auth/gotrue.mjs';
import { authRoutes } from './auth.mjs';
import { databaseCheckRoutes } from './database-checks.mjs';
import { createDirectory } from './directory.mjs';
import { answerCors, readBody, refuse } from './http.mjs';
import { keyRoutes } from './keys.mjs';
import { notificationRoutes } from './notifications.mjs';
import { orgRoutes } from './orgs.mjs';
import { siteRoutes } from './site.mjs';
import { terminalRoutes } from './terminal.mjs';

export const ROUTES = [authRoutes, keyRoutes, databaseCheckRoutes, orgRoutes, notificationRoutes, terminalRoutes, gotrueRoutes, siteRoutes];
export const STAND_IN_ANON_KEY = 'stand-in-anon-key';

// `siteDir`: the built front end to serve as the remote site; `port` 0 takes a free one.
export async function startRemoteService({ port = 0, siteDir = null, anonKey = STAND_IN_ANON_KEY } = {}) {
  const requests = [];
  let offsetMs = 0;
  const now = () => Date.now() + offsetMs;
  const accounts = createAccounts({ now });
  const directory = createDirectory();
  const ctx = { accounts, directory, now, anonKey, siteDir };
  const handlers = ROUTES.map((route) => route(ctx));

  const server = createServer(async (req, res) => {
    try {
      const body = await readBody(req);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (answerCors(req, res)) return;
      const url = new URL(req.url, 'http://stand-in');
      for (const handle of handlers) {
        if (await handle(req, res, url, body)) return;
      }
      refuse(res, 404, 'not_found', url.pathname);
    } catch (err) {
      if (!res.headersSent) refuse(res, err.status ?? 500, 'internal', err.message);
      else res.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    anonKey,
    requests,
    accounts,
    directory,
    terminal: ctx.terminal.state,
    // A user who can sign in, a member of an organisation with `role` (owner by default).
    addUser({ email, password, ...membership }) {
      const user = accounts.addUser({ email, password });
      directory.setMember(user.id, membership);
      return user;
    },
    // Moves the service's clock on, for code and token lifetimes.
    advance(ms) {
      offsetMs += ms;
    },
    // The requests whose URL, headers or body hold `text`.
    requestsCarrying(text) {
      return requests.filter((r) => JSON.stringify([r.url, r.headers, r.body]).includes(text));
    },
    close: () =>
      new Promise((resolve) => {
        ctx.terminal.dispose();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
