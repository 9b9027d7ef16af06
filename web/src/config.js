// The page's public configuration: deployment settings read at build time from VITE_* variables.
// Nothing here is secret; the defaults are what the desktop shell's build carries.
const env = import.meta.env;

function flag(value, fallback) {
  if (value === undefined || value === '') return fallback;
  return value === 'true' || value === '1';
}

export const publicConfig = Object.freeze({
  // The shell's build always sets this; a build for the web sets VITE_DESKTOP_SPA_STATIC=false.
  desktopSpaStatic: flag(env.VITE_DESKTOP_SPA_STATIC, true),
});
