// Desktop notifications of new holds while the user looks elsewhere. Inside the shell they go
// through the shell's notification commands (whose answer is the permission); in a plain
// browser through the web's Notification.
import { invokeShell, shellBridge } from '../bridge/bridge.js';

export const TITLE = 'Pathways: waiting on you';
export const CLICK_EVENT = 'corvantine-notification';

export function holdNotification(hold) {
  const body =
    hold.kind === 'command'
      ? 'A command is waiting for your decision. Nothing has run.'
      : `A write${hold.path ? ` to ${hold.path}` : ''} is waiting for your decision. Nothing has been written.`;
  return { title: TITLE, body, tag: `hold:${hold.heldId}` };
}

// The notification service of this page: the shell's, else the browser's, else none.
export function notificationService(win = globalThis.window) {
  if (shellBridge(win)) {
    return {
      async permission() {
        const granted = await invokeShell('plugin:notification|is_permission_granted', {}, undefined, win).catch(() => null);
        return granted === true ? 'granted' : granted === false ? 'denied' : 'default';
      },
      request: () => invokeShell('plugin:notification|request_permission', {}, undefined, win).catch(() => 'denied'),
      show(note, onClick) {
        const listener = (event) => {
          if (event.detail?.tag === note.tag) onClick();
        };
        win.addEventListener(CLICK_EVENT, listener);
        invokeShell('plugin:notification|notify', { options: note }, undefined, win).catch(() => {});
        return () => {
          win.removeEventListener(CLICK_EVENT, listener);
          invokeShell('plugin:notification|remove_active', { tags: [note.tag] }, undefined, win).catch(() => {});
        };
      },
    };
  }
  const Api = win?.Notification;
  if (typeof Api !== 'function') return null;
  return {
    permission: async () => Api.permission,
    request: () => Api.requestPermission(),
    show(note, onClick) {
      const shown = new Api(note.title, { body: note.body, tag: note.tag });
      shown.onclick = () => {
        win.focus?.();
        onClick();
      };
      return () => shown.close();
    },
  };
}

// Watches the hold list. `overlayOpen()` and `visible()` tell whether the user already looks;
// `openHold(hold)` opens the card on a clicked one.
export function createHoldNotifier({ service, overlayOpen, visible, openHold, createdAt = new Date().toISOString() }) {
  let known = null;
  const open = new Map();

  function close(tag) {
    open.get(tag)?.();
    open.delete(tag);
  }

  async function announce(hold) {
    if (!service || (await service.permission()) !== 'granted') return;
    const note = holdNotification(hold);
    close(note.tag);
    open.set(
      note.tag,
      service.show(note, () => {
        close(note.tag);
        openHold(hold);
      }),
    );
  }

  return {
    observe(holds) {
      if (known === null) {
        known = new Set(holds.map((h) => h.heldId));
        return;
      }
      const looking = overlayOpen() && visible();
      for (const hold of holds) {
        if (known.has(hold.heldId)) continue;
        known.add(hold.heldId);
        if (!looking && !(hold.at < createdAt)) announce(hold);
      }
    },
    closeAll() {
      for (const tag of [...open.keys()]) close(tag);
    },
  };
}
