// Where the desktop chrome shows: the status bar and the update chip only in the desktop build,
// never on developer pages, and the bar not on the subscription and plan pages.
export const showsStatusBar = (desktop, path) =>
  desktop && !path.startsWith('/dev/') && !path.startsWith('/dashboard/subscriptions') && path !== '/dashboard/settings/plan';

export const showsUpdateChip = (desktop, path) => desktop && !path.startsWith('/dev/');
