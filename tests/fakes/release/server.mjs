// A stand-in for the product's release service: HTTPS with a certificate from a test CA.
//
//   node server.mjs <cert.pem> <key.pem> <routes.json> <port file> <request log> [port]
//
// Without a port it listens on a free one; a build whose origins name a fixed port passes it.
// Routes are read from the routes file at every request, so a test can write manifests that
// point at this server's own port once it knows it. Each route, by path (query ignored):
//   { "status": 200, "headers": {...}, "body": "text" | "bodyFile": "/path",
//     "chunks": [1000, 1000, 500], "chunkDelayMs": 50, "contentLength": true, "delayMs": 0 }
// Unknown paths answer 404. Every request is appended to the log as one JSON line
// { "method", "url", "headers" }.
import fs from 'node:fs';
import https from 'node:https';

const [certFile, keyFile, routesFile, portFile, logFile, listenPort = '0'] = process.argv.slice(2);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answer(req, res) {
  fs.appendFileSync(logFile, JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + '\n');
  const routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));
  const route = routes[new URL(req.url, 'https://localhost').pathname];
  if (!route) {
    res.writeHead(404, 'Not Found').end();
    return;
  }
  await sleep(route.delayMs ?? 0);
  const body = route.bodyFile ? fs.readFileSync(route.bodyFile) : Buffer.from(route.body ?? '');
  const headers = { ...(route.headers ?? {}) };
  if (route.contentLength ?? true) {
    headers['Content-Length'] = String(body.length);
  }
  res.writeHead(route.status ?? 200, headers);
  let at = 0;
  for (const size of route.chunks ?? [body.length]) {
    res.write(body.subarray(at, at + size));
    at += size;
    await sleep(route.chunkDelayMs ?? 0);
  }
  res.end(body.subarray(at));
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (req, res) => {
    answer(req, res).catch((error) => {
      res.destroy(error);
    });
  },
);
server.listen(Number(listenPort), '127.0.0.1', () => {
  fs.writeFileSync(portFile + '.tmp', String(server.address().port));
  fs.renameSync(portFile + '.tmp', portFile);
});
