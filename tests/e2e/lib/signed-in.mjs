// A signed-in operator without the sign-in service: what the sign-in client keeps after a
// sign-in (an unexpired session in local storage) with the seat cache and onboarding mark.
import { launch, startedOn } from './app.mjs';
export const USER_ID = '0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f';

const signIn = `
  const [userId, seats] = arguments;
  const now = Date.now();
  localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
    access_token: 'e2e-access-token', token_type: 'bearer', expires_in: 3600,
    expires_at: Math.floor(now / 1000) + 3600, refresh_token: 'e2e-refresh-token',
    user: { id: userId, aud: 'authenticated', role: 'authenticated', email: 'e2e@example.invalid' },
  }));
  localStorage.setItem('corvantine:desktop-seats:v1:' + userId, JSON.stringify({ seats, at: now }));
  localStorage.setItem('corvantine:desktop-onboarded:v1:' + userId, '1');
  return true;`;

export async function signInAsOperator(session, seats = ['operator', 'marketplace']) {
  await session.execute(signIn, USER_ID, seats);
}

// Signs in on a first launch in `home` and quits, so that the next launch opens signed in on the
// terminal page, with the local record announced to that first document.
export async function signInBeforeLaunch({ home, binary, env }) {
  const app = await launch({ home, binary, env });
  try {
    await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
    await signInAsOperator(app.session);
  } finally {
    await app.stop();
  }
}
