export const GO_EVENT = 'corvantine-go';
export const GO_TARGETS = ['/dashboard/decisions', '/build', '/dashboard/offline-work', '/dashboard/settings'];
const MAPPED = { '/dashboard': '/build', '/orchestrators/terminal': '/orchestrators/terminal' };

export function goTarget(to) {
  if (GO_TARGETS.includes(to)) return to;
  return Object.hasOwn(MAPPED, to) ? MAPPED[to] : null;
}

// The shell's Go menu names a page; anything it does not name is ignored.
export function installGoMenu({ win, router }) {
  win.addEventListener(GO_EVENT, (event) => {
    const target = goTarget(event.detail?.to);
    if (target) router.push(target);
  });
}
