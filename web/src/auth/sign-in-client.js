import { createClient } from '@supabase/supabase-js';

// The hosted sign-in service's browser client. Its session is kept in local storage under
// "sb-<project>-auth-token", which the desktop guard also reads when offline.
export function createSignInClient(config) {
  return createClient(config.supabaseUrl, config.supabaseAnonKey, {
    auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: false, flowType: 'pkce' },
  });
}
