#pragma once

// Scripts injected into every page at document start.

#include <string_view>

namespace cv::platform::gtk {

// window.__corvantineBridge: invoke(name, args, options) over the corvantine-ipc scheme, plus the
// listeners of application-wide events and the drag region of the page's title area.
inline constexpr std::string_view bridge_script = R"JS((() => {
  if (window.__corvantineBridge) return;
  const endpoint = 'corvantine-ipc://localhost/';
  const listeners = new Map();
  const invoke = async (name, args, options) => {
    const headers = Object.assign({}, options && options.headers);
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
      headers['x-corvantine-body-length'] = String(args.byteLength);
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      headers['content-type'] = 'application/json';
    }
    const response = await fetch(endpoint + encodeURIComponent(name), { method: 'POST', body, headers });
    const text = await response.text();
    if (!response.ok) throw text;
    return text === '' ? null : JSON.parse(text);
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) {
      try { handler({ event, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  Object.defineProperty(window, '__corvantineBridge', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    enumerable: false, configurable: false, writable: false,
  });
  const dragRegion = (target) => target instanceof Element &&
    target.closest('[data-corvantine-drag-region]') &&
    !target.closest('button, a, input, textarea, select, [contenteditable]');
  document.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.detail === 1 && dragRegion(e.target)) {
      invoke('plugin:window|start_dragging').catch(() => {});
    }
  });
  document.addEventListener('dblclick', (e) => {
    if (dragRegion(e.target)) invoke('plugin:window|internal_toggle_maximize').catch(() => {});
  });
})();
)JS";

// The standard Notification interface, carried by the notification service.
inline constexpr std::string_view notification_script = R"JS((() => {
  const invoke = window.__corvantineBridge.invoke;
  const readPermission = (answer) =>
    answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  let permission = 'default';
  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.tag = options.tag === undefined ? '' : String(options.tag);
      invoke('plugin:notification|notify', { options: Object.assign({}, options, { title: this.title }) })
        .catch(() => {});
    }
    close() {}
    static get permission() { return permission; }
    static async requestPermission() {
      permission = readPermission(await invoke('plugin:notification|request_permission'));
      return permission;
    }
  }
  invoke('plugin:notification|is_permission_granted').then((granted) => {
    permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
  }, () => {});
  Object.defineProperty(window, 'Notification', { value: Notification, configurable: true, writable: true });
})();
)JS";

} // namespace cv::platform::gtk
