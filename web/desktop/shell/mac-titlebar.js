import { hasShellBridge } from '../bridge/bridge.js';

export const MAC_TITLEBAR_FLAG = 'desktop-mac-titlebar';

// The shell's Mac window draws its buttons over the page's top strip; layouts leave room for
// them when this flag is set.
export function applyMacTitlebarFlag({ win, config }) {
  const nav = win.navigator ?? {};
  const mac = /mac/i.test(nav.userAgentData?.platform ?? nav.platform ?? '') || /Macintosh/.test(nav.userAgent ?? '');
  const on = Boolean(config.desktopSpaStatic) && hasShellBridge(win) && mac;
  win.document.documentElement.classList.toggle(MAC_TITLEBAR_FLAG, on);
  return on;
}
