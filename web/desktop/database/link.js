// The last step of the database checks: linking sends the figures of every run to the
// workspace. The console does the sending; the page asks for it and says where it stands.
import { errorOf } from './setup-api.js';
import { ageText } from '../models/model-keeping-texts.js';

export const LINK_PATH = '/api/app/database/link';

const hostOf = (origin) => {
  try {
    return new URL(origin).host;
  } catch {
    return '';
  }
};

const hasFigures = (checks) => Object.values(checks?.results ?? {}).some((r) => r?.ok === true);

export const isLinked = (status) => status?.link?.enabled === true;

// Why a send failed, as the user reads it.
export function linkErrorText({ refusal, detail }) {
  if (refusal === 'not_connected') return 'This computer is not linked to your workspace yet. Connect it, then link the database.';
  if (refusal === 'database_link_nothing_to_send') return 'Save and run the checks first. Their figures are what is sent.';
  if (refusal === 'remote_unreachable') return 'Your workspace could not be reached. Check the connection and try again.';
  if (refusal === 'database_link_refused') return `Your workspace did not accept the figures: ${detail}`;
  return detail ? `${refusal}: ${detail}` : refusal;
}

// What the link step shows: `state` (no_workspace, no_figures, ready, linked, failing), the
// sentence, and which actions it offers.
export function linkView(status, checks, now = Date.now()) {
  const host = hostOf(status?.workspace);
  const link = status?.link;
  if (isLinked(status)) {
    if (link.refusal) {
      return {
        state: 'failing',
        line: `Linked, but the last figures were not sent. ${linkErrorText(link)} They are sent again after the next run.`,
        canSend: true,
        canStop: true,
      };
    }
    const age = ageText(link.sent_at, now);
    return {
      state: 'linked',
      line: `The figures of every run go to ${host || 'your workspace'}.${age ? ` Last sent ${age}.` : ''}`,
      canSend: false,
      canStop: true,
    };
  }
  if (!host) {
    return { state: 'no_workspace', line: 'This computer is not linked to your workspace yet. Connect it, then link the database here.', canSend: false, canStop: false };
  }
  if (!hasFigures(checks)) {
    return { state: 'no_figures', line: 'Save and run the checks first. Their figures are what is sent.', canSend: false, canStop: false };
  }
  return {
    state: 'ready',
    line: `Send the figures of these checks to ${host}, now and after every run. Table names, rows and the connection string stay on this computer.`,
    canSend: true,
    canStop: false,
  };
}

// Turns the link on (the console sends at once) or off; answers the link or the error.
export async function setLink(request, enabled) {
  try {
    const answer = await request(LINK_PATH, { method: 'PUT', body: { enabled } });
    return { ok: true, link: answer.link };
  } catch (err) {
    return { ok: false, error: errorOf(err) };
  }
}
