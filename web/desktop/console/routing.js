// Which relative API calls go to the local console and which to the remote service.

export const SIDECAR_UNREACHABLE = 'sidecar_unreachable';
export const SIDECAR_UNREACHABLE_MESSAGE =
  "sidecar_unreachable: the app's local service did not answer, so this call has nowhere to go";

// A same-origin relative path: "/…" but not "//…" or "/\…", and no line breaks or tabs.
export function isRelativePath(value) {
  return (
    typeof value === 'string' &&
    value.startsWith('/') &&
    !value.startsWith('//') &&
    !value.startsWith('/\\') &&
    !/[\r\n\t]/.test(value)
  );
}

// "/api/app" covers "/api/app", "/api/app/…", "/api/app?…" and "/api/app#…", not "/api/apps".
export function isUnderPrefix(path, prefix) {
  if (!path.startsWith(prefix)) return false;
  const next = path.charAt(prefix.length);
  return next === '' || next === '/' || next === '?' || next === '#';
}

// The path a call addresses: the request itself, or a relative base URL followed by it.
export function requestPath(request, baseURL) {
  if (!isRelativePath(request)) return null;
  if (typeof baseURL !== 'string' || baseURL === '') return request;
  if (!isRelativePath(baseURL)) return null;
  return baseURL.replace(/\/+$/, '') + request;
}

// Gives "sidecar", "remote", "host" or null (not an API call of this page).
export function classifyApiRequest(request, options = {}) {
  const path = requestPath(request, options.baseURL);
  if (path === null || !isUnderPrefix(path, '/api')) return null;
  if (isUnderPrefix(path, '/api/app') || isUnderPrefix(path, '/api/drovik')) return 'sidecar';
  if (isUnderPrefix(path, '/api/v1/desktop')) return 'remote';
  return 'host';
}

// Turns a classified call into an absolute URL, or says why it cannot go out.
export function rewriteApiRequest(request, { consoleOrigin, hostOrigin }, options = {}) {
  const rule = classifyApiRequest(request, options);
  if (rule === null) return { kind: 'untouched' };
  const path = requestPath(request, options.baseURL);
  if (rule === 'host') {
    if (!hostOrigin) return { kind: 'untouched' };
    return { kind: 'rewritten', rule, url: hostOrigin + path, bearer: true };
  }
  if (!consoleOrigin) return { kind: SIDECAR_UNREACHABLE, rule };
  const consolePath = rule === 'remote' ? path.replace(/^\/api\/v1\/desktop\/?/, '/api/app/remote/') : path;
  return { kind: 'rewritten', rule, url: consoleOrigin + consolePath, bearer: false };
}

// The error a routed call fails with when the console is not known; `withData` for the JSON
// request function, whose callers read `data.refusal`.
export function sidecarUnreachableError({ withData }) {
  const error = new Error(SIDECAR_UNREACHABLE_MESSAGE);
  error.name = 'FetchError';
  error.statusCode = 503;
  error.status = 503;
  if (withData) error.data = { refusal: SIDECAR_UNREACHABLE };
  return error;
}
