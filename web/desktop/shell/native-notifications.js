// Desktop notifications for important news that arrives while the window is in the background.

export const IMPORTANT_TYPES = new Set([
  'risk_tier_change',
  'counsel_decision',
  'sla_breach',
  'opinion_ready',
  'deadline_warning',
]);

const startsWithRoot = (url, roots, ends) =>
  roots.some((root) => url.startsWith(root) && ends.includes(url.charAt(root.length)));

// The seat a notification belongs to, else the current seat.
export function notificationSeat(notification, currentSeat) {
  const url = typeof notification?.action_url === 'string' ? notification.action_url : '';
  const type = typeof notification?.type === 'string' ? notification.type : '';
  if (startsWithRoot(url, ['/counsel', '/legal-os'], ['/', '?', ''])) return 'counsel';
  if (['/dashboard', '/orchestrators', '/droviking'].some((root) => url.startsWith(root))) return 'operator';
  if (/^(?:rlo|counsel|attorney)[._]/i.test(type) || ['counsel_decision', 'opinion_review'].includes(type)) return 'counsel';
  if (['risk_tier_change', 'deadline_warning', 'application_status'].includes(type)) return 'operator';
  return currentSeat;
}

// The seat the page shows: operator pages, else the remembered seat, else operator.
export function currentSeatOf(path, rememberedSeat) {
  const under = (root) => path === root || path.startsWith(`${root}/`);
  if (under('/orchestrators') || under('/dashboard')) return 'operator';
  return rememberedSeat ?? 'operator';
}

export function notificationBody(notification, { seats, currentSeat }) {
  const bothSeats = Array.isArray(seats) && seats.includes('operator') && seats.includes('counsel');
  const seat = notificationSeat(notification, currentSeat);
  const words = bothSeats ? (seat === 'counsel' ? ' for the Counsel seat' : ' for the Operator seat') : '';
  return `Something new${words} needs a look. Open Corvantine to read it.`;
}

function isImportant(notification) {
  return (
    ['urgent', 'high'].includes(notification.priority) ||
    IMPORTANT_TYPES.has(notification.type)
  );
}

async function permitted(NotificationApi) {
  if (NotificationApi.permission === 'granted') return true;
  return (await NotificationApi.requestPermission()) === 'granted';
}

// `seed` takes the list present when the page mounted; `consider` every later list. Each new id
// is considered once. `context()` gives { seats, currentSeat }.
export function createNotificationAnnouncer({ win, context, NotificationApi = win.Notification }) {
  const seen = new Set();
  const focused = () => win.document.hasFocus() && win.document.visibilityState === 'visible';

  async function announce(notification) {
    try {
      if (!NotificationApi || !(await permitted(NotificationApi))) return;
      // eslint-disable-next-line no-new
      new NotificationApi('Corvantine', { body: notificationBody(notification, context()) });
    } catch {
      // No permission, no service: no notification.
    }
  }

  return {
    seed(list) {
      for (const notification of list ?? []) seen.add(notification.id);
    },
    consider(list) {
      for (const notification of list ?? []) {
        if (seen.has(notification.id)) continue;
        seen.add(notification.id);
        if (focused() || notification.read || notification.dismissed || !isImportant(notification)) continue;
        announce(notification);
      }
    },
  };
}
