// Pages of the web application that need no sign-in: the root, the sign-in pages, the marketing
// and legal pages. An entry ending in "/" covers everything under it.
export const PUBLIC_PAGES = [
  '/',
  '/index',
  '/login',
  '/signup',
  '/forgot-password',
  '/reset-password',
  '/counsel/login',
  '/onboarding',
  '/pricing',
  '/about',
  '/contact',
  '/security',
  '/trust',
  '/privacy',
  '/terms',
  '/legal/',
  '/blog/',
  '/careers',
];

export function isPublicPage(path) {
  return PUBLIC_PAGES.some((page) => (page.endsWith('/') && page !== '/' ? path.startsWith(page) : path === page));
}
