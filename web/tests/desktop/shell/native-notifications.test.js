import { describe, expect, it, vi } from 'vitest';
import { createNotificationAnnouncer, notificationBody, notificationSeat } from '@desktop/shell/native-notifications.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function fakeNotificationApi(permission, answer = permission) {
  const shown = [];
  function Api(title, options) {
    shown.push({ title, ...options });
  }
  Api.permission = permission;
  Api.requestPermission = vi.fn(async () => answer);
  return { Api, shown };
}

function announcer({ focused = false, permission = 'granted', answer, seats = ['operator', 'marketplace'] } = {}) {
  const { Api, shown } = fakeNotificationApi(permission, answer);
  const win = { document: { hasFocus: () => focused, visibilityState: 'visible' } };
  const a = createNotificationAnnouncer({ win, NotificationApi: Api, context: () => ({ seats, currentSeat: 'operator' }) });
  return { a, shown, Api };
}

describe('native notifications', () => {
  it.each([
    [{ id: 2, priority: 'urgent' }, true],
    [{ id: 2, priority: 'high' }, true],
    [{ id: 2, priority: 'normal', type: 'sla_breach' }, true],
    [{ id: 2, priority: 'normal', type: 'comment' }, false],
    [{ id: 2, priority: 'urgent', read: true }, false],
    [{ id: 2, priority: 'urgent', dismissed: true }, false],
    [{ id: 1, priority: 'urgent' }, false],
  ])('%o is announced: %s', async (notification, expected) => {
    const { a, shown } = announcer();
    a.seed([{ id: 1 }]);
    a.consider([{ id: 1 }, notification]);
    await flush();
    expect(shown.length).toBe(expected ? 1 : 0);
  });

  it('announces each new id once, never while the window is focused', async () => {
    const background = announcer();
    background.a.consider([{ id: 5, priority: 'high' }]);
    background.a.consider([{ id: 5, priority: 'high' }]);
    await flush();
    expect(background.shown).toEqual([{ title: 'Corvantine', body: 'Something new needs a look. Open Corvantine to read it.' }]);

    const focused = announcer({ focused: true });
    focused.a.consider([{ id: 5, priority: 'high' }]);
    await flush();
    expect(focused.shown).toEqual([]);
  });

  it.each([
    ['default', 'granted', 1],
    ['default', 'denied', 0],
    ['denied', 'denied', 0],
  ])('with permission %s and the answer %s shows %i', async (permission, answer, count) => {
    const { a, shown, Api } = announcer({ permission, answer });
    a.consider([{ id: 9, priority: 'urgent' }]);
    await flush();
    expect(shown).toHaveLength(count);
    expect(Api.requestPermission).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ action_url: '/counsel' }, 'counsel'],
    [{ action_url: '/counsel?x=1' }, 'counsel'],
    [{ action_url: '/counselling' }, 'current'],
    [{ action_url: '/legal-os/m/1' }, 'counsel'],
    [{ action_url: '/droviking/x', type: 'counsel_decision' }, 'operator'],
    [{ type: 'RLO.request' }, 'counsel'],
    [{ type: 'attorney_note' }, 'counsel'],
    [{ type: 'opinion_review' }, 'counsel'],
    [{ type: 'application_status' }, 'operator'],
    [{ type: 'other' }, 'current'],
  ])('%o belongs to %s', (notification, seat) => expect(notificationSeat(notification, 'current')).toBe(seat));

  it.each([
    [['operator', 'counsel'], { type: 'counsel_decision' }, 'Something new for the Counsel seat needs a look. Open Corvantine to read it.'],
    [['operator', 'counsel'], { type: 'sla_breach' }, 'Something new for the Operator seat needs a look. Open Corvantine to read it.'],
    [['counsel'], { type: 'counsel_decision' }, 'Something new needs a look. Open Corvantine to read it.'],
  ])('with seats %o the body for %o', (seats, notification, body) => {
    expect(notificationBody(notification, { seats, currentSeat: 'operator' })).toBe(body);
  });
});
