// Small HTTP helpers shared by the fake services' route modules.

// The shell's own page origin: the only foreign origin these services answer for.
export const APP_ORIGIN = 'corvantine-app://localhost';
export const BODY_LIMIT = 1024 * 1024;

export async function readBody(req) {
  let size = 0;
  const parts = [];
  for await (const chunk of req) {
    size += chunk.length;
    if (size > BODY_LIMIT) throw Object.assign(new Error('body too large'), { status: 413 });
    parts.push(chunk);
  }
  return Buffer.concat(parts).toString('utf8');
}

export function sendJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(body));
}

// A refusal as the remote service words one: a status and a snake_case code.
export function refuse(res, status, refusal, detail = '') {
  sendJson(res, status, { ok: false, refusal, error: detail ? `${refusal}: ${detail}` : refusal });
}

// The parsed JSON body of a request, or null when it is not a JSON object.
export function jsonObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export function bearerOf(req) {
  const match = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
  return match ? match[1] : null;
}

// CORS for the shell's page: whatever it asks for, so that a header it wrongly adds is really
// sent and seen. Gives true when the request was a preflight and has been answered.
export function answerCors(req, res) {
  if (req.headers.origin === APP_ORIGIN) {
    res.setHeader('Access-Control-Allow-Origin', APP_ORIGIN);
    res.setHeader('Access-Control-Allow-Credentials', 'true');
  }
  if (req.method !== 'OPTIONS') return false;
  res.writeHead(204, {
    'Access-Control-Allow-Methods': req.headers['access-control-request-method'] ?? 'GET',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
    'Access-Control-Max-Age': '600',
  });
  res.end();
  return true;
}
