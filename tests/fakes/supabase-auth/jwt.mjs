// HS256 JSON Web Tokens, as the hosted sign-in service issues them.
import { createHmac, timingSafeEqual } from 'node:crypto';

const b64url = (buffer) => Buffer.from(buffer).toString('base64url');

export function signJwt(claims, secret) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(claims));
  const mac = createHmac('sha256', secret).update(`${head}.${body}`).digest();
  return `${head}.${body}.${b64url(mac)}`;
}

// The claims of a token signed with `secret` that has not expired at `nowSeconds`, or null.
export function verifyJwt(token, secret, nowSeconds) {
  const parts = typeof token === 'string' ? token.split('.') : [];
  if (parts.length !== 3) return null;
  let head;
  let claims;
  try {
    head = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  if (head?.alg !== 'HS256') return null;
  const want = createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const got = Buffer.from(parts[2], 'base64url');
  if (got.length !== want.length || !timingSafeEqual(got, want)) return null;
  if (typeof claims?.exp !== 'number' || claims.exp <= nowSeconds) return null;
  return claims;
}
