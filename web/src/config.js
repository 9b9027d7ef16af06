// The page's public configuration: deployment settings read at build time from VITE_* variables.
// Nothing here is secret; the defaults are what the desktop shell's build carries.
const env = import.meta.env;

function flag(value, fallback) {
  if (value === undefined || value === '') return fallback;
  return value === 'true' || value === '1';
}

function text(value, fallback) {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

export const publicConfig = Object.freeze({
  // The shell's build always sets this; a build for the web sets VITE_DESKTOP_SPA_STATIC=false.
  desktopSpaStatic: flag(env.VITE_DESKTOP_SPA_STATIC, true),
  // The two https origins of the remote service.
  defaultRemoteOrigin: text(env.VITE_DEFAULT_REMOTE_ORIGIN, 'https://app.corvantine.example'),
  alternateRemoteOrigin: text(env.VITE_ALTERNATE_REMOTE_ORIGIN, 'https://corvantine.example'),
  // The host name under which the shell serves this page from its own scheme.
  shellAssetHost: text(env.VITE_SHELL_ASSET_HOST, 'localhost'),
  // The hosted sign-in service. The anonymous key is public by design; the default reaches nothing.
  supabaseUrl: text(env.VITE_SUPABASE_URL, 'https://corvantine.supabase.co'),
  supabaseAnonKey: text(env.VITE_SUPABASE_ANON_KEY, 'public-anon-key'),
  // Where the remote site's pages send people who need help.
  supportEmail: text(env.VITE_SUPPORT_EMAIL, 'support@corvantine.example'),
});
