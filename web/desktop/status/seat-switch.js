// The status bar's seat switch: which seats the user has on the desktop, which one the page
// shows, and how many unread notifications wait in the other.
import { notificationSeat } from '../shell/native-notifications.js';

export const SEAT_LINKS = {
  operator: { label: 'Operator', to: '/orchestrators/terminal' },
  counsel: { label: 'Counsel', to: '/counsel/rlo' },
};

export function desktopSeats(cachedSeats) {
  const seats = new Set((Array.isArray(cachedSeats) ? cachedSeats : []).filter((s) => s !== 'portfolio' && s !== 'marketplace'));
  seats.add('operator');
  return seats;
}

export function unreadBySeat(notifications, currentSeat) {
  const counts = { operator: 0, counsel: 0 };
  for (const n of Array.isArray(notifications) ? notifications : []) {
    if (!n || n.read || n.dismissed) continue;
    const seat = notificationSeat(n, currentSeat);
    if (seat in counts) counts[seat] += 1;
  }
  return counts;
}

export const unreadText = (count) => (count > 9 ? '9+' : String(count));
