// The remote site's pages: the built front end, each route answered with its document.
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export function siteRoutes({ siteDir }) {
  return async function site(req, res, url) {
    if (!siteDir || (req.method !== 'GET' && req.method !== 'HEAD') || url.pathname.startsWith('/api/')) return false;
    const wanted = normalize(join(siteDir, decodeURIComponent(url.pathname)));
    if (wanted !== siteDir && !wanted.startsWith(siteDir + sep)) return false;
    const file = (await isFile(wanted)) ? wanted : extname(wanted) ? null : join(siteDir, 'index.html');
    if (!file) return false;
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(req.method === 'HEAD' ? undefined : await readFile(file));
    return true;
  };
}
