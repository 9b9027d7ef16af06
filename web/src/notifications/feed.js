// The web application's feed of the user's notifications: it fills the page's notification list
// from the remote service at start, every minute while the window is shown, and when the window
// comes back to the front. The status bar's unread counts and the desktop notifications read the
// list; a failed read (offline) keeps the list as it was, and nothing is asked while no one is
// signed in. `whenRead` settles with the first list read, the one whose notifications were there
// before this page load.
import { useDocumentVisibility, useEventListener, useIntervalFn } from '@vueuse/core';
import { watch } from 'vue';
import { storedSession } from '../auth/stored-session.js';
import { pageStorage } from '../page-storage.js';
import { notificationList } from './store.js';

export const NOTIFICATIONS_PATH = '/api/notifications';
export const FEED_INTERVAL_MS = 60000;

const isNotification = (n) => n !== null && typeof n === 'object' && (typeof n.id === 'string' || typeof n.id === 'number');

// `signedIn()`: whether a user is signed in now.
export function createNotificationFeed({ request, signedIn, list = notificationList }) {
  let running = null;
  let markRead = null;
  const whenRead = new Promise((resolve) => {
    markRead = resolve;
  });
  async function read() {
    if (!signedIn()) return;
    try {
      const answer = await request(NOTIFICATIONS_PATH);
      if (!Array.isArray(answer?.notifications)) return;
      list.value = answer.notifications.filter(isNotification);
      markRead();
    } catch {
      // Kept as last read; the next turn tries again.
    }
  }
  return {
    whenRead,
    refresh() {
      running ??= read().finally(() => {
        running = null;
      });
      return running;
    },
  };
}

// Starts the feed for the page load.
export function startNotificationFeed({ request, win = window }) {
  const storage = pageStorage('local', win);
  const feed = createNotificationFeed({ request, signedIn: () => storedSession(storage) !== null });
  const visibility = useDocumentVisibility(win.document);
  useIntervalFn(() => {
    if (visibility.value === 'visible') feed.refresh();
  }, FEED_INTERVAL_MS);
  watch(visibility, (state) => state === 'visible' && feed.refresh());
  useEventListener(win, 'focus', () => feed.refresh());
  feed.refresh();
  return feed;
}
