// A stand-in for the product's remote service, run inside the test process on a loopback port.
// It answers every request with an empty JSON object (memberships with an empty list), grants
// the shell's page whatever CORS asks for — so that a page that wrongly added a header would
// really send it — and keeps every request it saw: { method, url, headers }.
import { createServer } from 'node:http';

import { createTerminalRoutes } from './terminal.mjs';

const APP_ORIGIN = 'corvantine-app://localhost';

export async function startRemoteService() {
  const requests = [];
  const terminal = createTerminalRoutes();
  const server = createServer(async (req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    if (req.headers.origin === APP_ORIGIN) {
      res.setHeader('Access-Control-Allow-Origin', APP_ORIGIN);
      res.setHeader('Access-Control-Allow-Credentials', 'true');
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': req.headers['access-control-request-method'] ?? 'GET',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
      });
      res.end();
      return;
    }
    if (await terminal.handle(req, res)) return;
    const body = req.url.startsWith('/api/orgs/memberships') ? { memberships: [] } : {};
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    terminal: terminal.state,
    close: () => {
      terminal.dispose();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
