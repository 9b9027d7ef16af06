import { ofetch } from 'ofetch';
import { createHostOriginResolver } from './host-origin.js';
import { localRecord, onLocalReady, resolveLocalPort } from './local-record.js';
import { createPortCache } from './port-cache.js';
import { classifyApiRequest, requestPath, rewriteApiRequest, sidecarUnreachableError } from './routing.js';
import { openExternal, saveDownload } from '../bridge/shell-io.js';

export const SECRET_HEADER = 'x-drovik-local-secret';

// On the web the page is served over https, or http from a host other than the shell's asset
// host; anything else is the shell's own scheme.
export function isInsideShell(location, shellAssetHost) {
  if (location.protocol === 'https:') return false;
  if (location.protocol === 'http:' && location.hostname !== shellAssetHost) return false;
  return true;
}

// The current access token of the sign-in client, kept from its auth events so that routing
// never waits on a session refresh.
function trackAccessToken(authClient) {
  let token = null;
  authClient?.auth?.onAuthStateChange((_event, session) => {
    token = session && typeof session.access_token === 'string' && session.access_token ? session.access_token : null;
  });
  return () => token;
}

// The "desktop-fetch" start-up step: learns the console's port and secret, routes relative API
// calls, and publishes `__corvantineAppNet`. Gives the routed JSON request function.
export function installDesktopFetch({ win, config, authClient, fetch: platformFetch = win.fetch.bind(win) }) {
  let secret = '';
  const takeSecret = (record) => {
    if (record?.secret) secret = record.secret;
  };
  const ports = createPortCache({ resolvePort: () => resolveLocalPort(win) });
  // For the life of the page: a console restarted on another port is followed without a reload.
  onLocalReady(win, (record) => {
    if (record?.port) ports.announce(record.port);
    takeSecret(record);
  });

  const inShell = isInsideShell(win.location, config.shellAssetHost);
  const hostOrigins = createHostOriginResolver({
    getConsoleOrigin: () => ports.get(),
    fetch: platformFetch,
    defaultOrigin: config.defaultRemoteOrigin,
    alternateOrigin: config.alternateRemoteOrigin,
  });
  const accessToken = trackAccessToken(authClient);

  async function route(request, options) {
    const rule = classifyApiRequest(request, options);
    if (rule === null) return { kind: 'untouched' };
    if (rule === 'sidecar' && (options.method ?? 'GET').toUpperCase() !== 'GET') {
      if (requestPath(request, options.baseURL).startsWith('/api/app/connection')) hostOrigins.drop();
    }
    const origins =
      rule === 'host'
        ? { hostOrigin: inShell ? await hostOrigins.resolve() : null }
        : { consoleOrigin: await ports.get() };
    return rewriteApiRequest(request, origins, options);
  }

  // The secret goes only to the console, the sign-in token only to the remote service.
  function credentialHeaders(result) {
    if (result.bearer) {
      const token = accessToken();
      return token ? { authorization: `Bearer ${token}` } : {};
    }
    takeSecret(localRecord(win));
    return secret ? { [SECRET_HEADER]: secret } : {};
  }

  async function routingHook(context) {
    if (typeof context.request !== 'string') return;
    const result = await route(context.request, context.options);
    if (result.kind === 'untouched') return;
    if (result.kind === 'sidecar_unreachable') throw sidecarUnreachableError({ withData: true });
    context.request = result.url;
    delete context.options.baseURL;
    for (const [name, value] of Object.entries(credentialHeaders(result))) context.options.headers.set(name, value);
  }

  const base = ofetch.create({}, { fetch: platformFetch });
  const request = (path, options = {}) =>
    base(path, { ...options, onRequest: [routingHook, ...[options.onRequest ?? []].flat()] });
  request.raw = (path, options = {}) =>
    base.raw(path, { ...options, onRequest: [routingHook, ...[options.onRequest ?? []].flat()] });

  async function rawFetch(input, init = {}) {
    if (typeof input !== 'string') return platformFetch(input, init);
    const result = await route(input, init);
    if (result.kind === 'untouched') return platformFetch(input, init);
    if (result.kind === 'sidecar_unreachable') throw sidecarUnreachableError({ withData: false });
    const headers = new Headers(init.headers);
    for (const [name, value] of Object.entries(credentialHeaders(result))) headers.set(name, value);
    return platformFetch(result.url, { ...init, headers });
  }

  win.__corvantineAppNet = {
    fetch: rawFetch,
    hostOrigin: () => hostOrigins.resolve(),
    openExternal: (url) => openExternal(url, win),
    saveDownload: (bytes, name) => saveDownload(bytes, name, win),
  };
  return { request, ports };
}
