import { onBeforeUnmount, onMounted } from 'vue';

// A page of the remote site that search engines must not index, with its own document title.
export function useBrowserPage(title) {
  let robots = null;
  onMounted(() => {
    document.title = title;
    robots = document.createElement('meta');
    robots.name = 'robots';
    robots.content = 'noindex';
    document.head.appendChild(robots);
  });
  onBeforeUnmount(() => robots?.remove());
}

// The access token of the signed-in user, or null; the user's e-mail.
export async function currentSession(authClient) {
  try {
    const { data } = await authClient.auth.getSession();
    return data?.session ?? null;
  } catch {
    return null;
  }
}
