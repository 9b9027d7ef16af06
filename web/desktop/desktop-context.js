import { inject } from 'vue';

// What the desktop layer offers to pages (folder picking, folder scans, link opening).
export const DESKTOP_KEY = Symbol('corvantine-desktop');

export function useDesktop() {
  return inject(DESKTOP_KEY, null);
}
