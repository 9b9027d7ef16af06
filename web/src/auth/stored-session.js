// The name a decision carries: the signed-in user's, from the sign-in client's stored session.
export function storedSignInName(storage) {
  const keys = [];
  try {
    for (let i = 0; i < storage.length; i += 1) keys.push(storage.key(i));
  } catch {
    return '';
  }
  for (const key of keys.sort()) {
    if (!key?.startsWith('sb-') || !key.endsWith('-auth-token')) continue;
    try {
      const user = JSON.parse(storage.getItem(key))?.user;
      const name = user?.user_metadata?.full_name || user?.user_metadata?.name || user?.email;
      if (typeof name === 'string' && name.trim() !== '') return name.trim();
    } catch {
      // Not a session entry.
    }
  }
  return '';
}
