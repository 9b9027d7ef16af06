// The notification feed against a remote service whose answers each case scripts: what reaches
// the page's notification list, when it is read, and what a failed read leaves.
import { effectScope, shallowRef } from 'vue';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createNotificationFeed, startNotificationFeed } from '@/notifications/feed.js';
import { notificationList } from '@/notifications/store.js';
import { unreadBySeat } from '@desktop/status/seat-switch.js';

const counsel = { id: 'n1', type: 'opinion_review', action_url: '/counsel/rlo/7', read: false, dismissed: false };
const operator = { id: 'n2', type: 'deadline_warning', action_url: '/dashboard/filings', read: false, dismissed: false };

function remote(answers) {
  return vi.fn(async (path) => {
    expect(path).toBe('/api/notifications');
    const next = answers.length > 1 ? answers.shift() : answers[0];
    if (next instanceof Error) throw next;
    return next;
  });
}

afterEach(() => {
  vi.useRealTimers();
  notificationList.value = [];
  localStorage.clear();
});

describe('the notification feed', () => {
  it('fills the list the seat switch counts from; a failed or malformed read keeps it', async () => {
    const list = shallowRef([]);
    const request = remote([{ notifications: [counsel, operator, null, { type: 'no id' }] }, new Error('offline'), { data: [] }]);
    const feed = createNotificationFeed({ request, list, signedIn: () => true });
    await feed.refresh();
    expect(list.value).toEqual([counsel, operator]);
    expect(unreadBySeat(list.value, 'operator')).toEqual({ operator: 1, counsel: 1 });
    await feed.refresh();
    await feed.refresh();
    expect(list.value).toEqual([counsel, operator]);
  });

  it('whenRead waits for the first list actually read', async () => {
    const request = remote([new Error('not_signed_in'), { notifications: [counsel] }]);
    const feed = createNotificationFeed({ request, list: shallowRef([]), signedIn: () => true });
    let read = false;
    feed.whenRead.then(() => (read = true));
    await feed.refresh();
    await Promise.resolve();
    expect(read).toBe(false);
    await feed.refresh();
    await Promise.resolve();
    expect(read).toBe(true);
  });

  it('asks nothing while no one is signed in', async () => {
    const request = remote([{ notifications: [counsel] }]);
    let signedIn = false;
    const feed = createNotificationFeed({ request, list: shallowRef([]), signedIn: () => signedIn });
    await feed.refresh();
    expect(request).not.toHaveBeenCalled();
    signedIn = true;
    await feed.refresh();
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('reads at start, every minute while the window is shown, and when it comes to the front; one read at a time', async () => {
    vi.useFakeTimers();
    localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({ refresh_token: 'r', user: { id: 'u1' } }));
    let release;
    const request = vi.fn(() => new Promise((resolve) => (release = () => resolve({ notifications: [counsel] }))));
    const scope = effectScope();
    scope.run(() => startNotificationFeed({ request, win: window }));
    expect(request).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('focus'));
    expect(request).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(notificationList.value).toEqual([counsel]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(request).toHaveBeenCalledTimes(2);
    release();
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event('focus'));
    expect(request).toHaveBeenCalledTimes(3);
    scope.stop();
  });
});
