// The update chip's state machine: the console's update-check answer as a verdict, the verdict
// merged into the state, the shell's "corvantine-update" events, and what the chip shows.
// States: { phase: 'idle' | 'available' | 'installing' | 'restarting' | 'failed', version,
// downloadUrl, progress, reason }.

const COMMIT_FORM = /^[0-9a-f]{7,40}$/i;
const VERSION_FORM = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.-]+)?$/;

export const IDLE = Object.freeze({ phase: 'idle' });

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function verdictFromAnswer(answer) {
  if (!isObject(answer)) return { kind: 'unknown', reason: 'no_answer' };
  if (answer.ok !== true) {
    return { kind: 'unknown', reason: typeof answer.refusal === 'string' ? answer.refusal : 'check_failed' };
  }
  if (answer.is_bundle === false) return { kind: 'unknown', reason: 'not_a_bundle' };
  if (answer.update_available !== true) return { kind: 'current' };
  const latest = isObject(answer.latest) ? answer.latest : {};
  if (typeof latest.commit !== 'string' || !COMMIT_FORM.test(latest.commit)) {
    return { kind: 'unknown', reason: 'latest_malformed' };
  }
  return {
    kind: 'available',
    version: typeof latest.version === 'string' && VERSION_FORM.test(latest.version) ? latest.version : null,
    commit: latest.commit,
    downloadUrl: typeof answer.download_url === 'string' && answer.download_url.startsWith('https://') ? answer.download_url : null,
  };
}

export function mergeVerdict(state, verdict) {
  if (state.phase === 'installing' || state.phase === 'restarting') return state;
  if (verdict.kind === 'available') return { phase: 'available', version: verdict.version, downloadUrl: verdict.downloadUrl };
  if (verdict.kind === 'unknown' && state.phase === 'failed') return state;
  return IDLE;
}

const count = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// `detail` is the event's detail: { phase, detail: { version, downloaded, total, reason } }.
export function applyUpdateEvent(state, detail) {
  const phase = isObject(detail) && typeof detail.phase === 'string' ? detail.phase : null;
  const inner = isObject(detail?.detail) ? detail.detail : {};
  const version = typeof inner.version === 'string' ? inner.version : state.version ?? null;
  // The release's download page stays known through the install, for a failure to offer it.
  const downloadUrl = state.downloadUrl ?? null;
  switch (phase) {
    case 'checking':
    case 'available':
      return { phase: 'installing', version, progress: null, downloadUrl };
    case 'downloading': {
      const total = count(inner.total);
      const downloaded = count(inner.downloaded);
      const known = total !== null && total > 0 && downloaded !== null && downloaded >= 0;
      return { phase: 'installing', version, progress: known ? Math.min(1, downloaded / total) : null, downloadUrl };
    }
    case 'downloaded':
      return { phase: 'installing', version, progress: 1, downloadUrl };
    case 'installed':
      return { phase: 'restarting', version, downloadUrl };
    case 'error': {
      const reason = typeof inner.reason === 'string' ? inner.reason : 'update_failed';
      if (reason.startsWith('already_current')) return IDLE;
      return { phase: 'failed', version, reason, downloadUrl };
    }
    default:
      return state;
  }
}

// What the chip shows, or null when it has nothing to say.
export function chipView(state) {
  switch (state.phase) {
    case 'available':
      return {
        label: state.version ? `Update to ${state.version}` : 'Update available',
        tooltip: 'A newer Corvantine is published. Press to install it and restart.',
        disabled: false,
      };
    case 'installing':
      return {
        label: typeof state.progress === 'number' ? `Updating… ${Math.round(state.progress * 100)}%` : 'Updating…',
        disabled: true,
      };
    case 'restarting':
      return { label: 'Restarting…', disabled: true };
    case 'failed': {
      const tooltip = `The update did not install (${state.reason}). Press to open the download page.`;
      const label = state.reason.startsWith('not_in_applications') ? 'Move to Applications to update' : 'Update failed';
      // The name starts with the visible words, so that a user who says them reaches the button.
      return { label, tooltip, ariaLabel: `${label}. ${tooltip}`, disabled: false };
    }
    default:
      return null;
  }
}

export function toastText(verdict) {
  if (verdict.kind === 'available') {
    return verdict.version ? `Version ${verdict.version} is ready to install.` : 'A newer version is ready to install.';
  }
  if (verdict.kind === 'current') return 'Corvantine is up to date.';
  return 'Could not check for updates just now.';
}

// The address the chip opens instead of installing: the release's own page only when it is on
// one of the remote service's origins, else the remote site's download page.
export function downloadAddress(downloadUrl, { defaultRemoteOrigin, alternateRemoteOrigin }) {
  const fallback = `${defaultRemoteOrigin}/download`;
  if (typeof downloadUrl !== 'string') return fallback;
  try {
    const origin = new URL(downloadUrl).origin;
    return origin === defaultRemoteOrigin || origin === alternateRemoteOrigin ? downloadUrl : fallback;
  } catch {
    return fallback;
  }
}
