import { writeItem } from '@/page-storage.js';
import { platformText } from '@/platform-words.js';
import { errorText } from '../bridge/bridge.js';

export const FIRST_RUN_PROFILE_KEY = 'corvantine:first-run-profile:v1';
const FOCUS = new Set(['sweepstakes', 'prediction-market', 'other-gaming', 'unknown']);

export function isUsableProfile(profile) {
  return (
    Boolean(profile) &&
    FOCUS.has(profile.focus) &&
    typeof profile.confidence === 'number' &&
    profile.pack !== undefined &&
    profile.pack !== null &&
    Array.isArray(profile.states?.all)
  );
}

export function folderName(path) {
  return path.split('/').filter(Boolean).pop() || path;
}

// "Scan a folder…": the console reads the folder against the pack on this Mac and the
// conversation gets what it found. `notice` adds a line to the conversation.
export function createFolderScan({ pickPath, request, storage, notice }) {
  let running = false;

  async function profile(path) {
    try {
      const answer = await request('/api/drovik/profile-path', { method: 'POST', body: { path } });
      if (answer?.ok && isUsableProfile(answer.profile)) writeItem(storage, FIRST_RUN_PROFILE_KEY, JSON.stringify(answer.profile));
    } catch {
      // The profile only tunes the first-run banner; the scan stands on its own.
    }
  }

  return async function scanFolder() {
    if (running) return;
    running = true;
    try {
      const path = await pickPath();
      if (!path) return;
      const name = folderName(path);
      notice(platformText(`Scanning ${name} on this Mac. Nothing leaves it; the findings are what come back.`));
      profile(path);
      try {
        const answer = await request('/api/drovik/scan-path', { method: 'POST', body: { path } });
        const scan = answer?.scan ?? {};
        const files = scan.files_scanned ?? 0;
        const findings = Array.isArray(scan.findings) ? scan.findings.length : 0;
        notice(`${name}: ${files} files read, ${findings} finding${findings === 1 ? '' : 's'}. Open Check changes to read them.`);
      } catch (error) {
        notice(`${name} could not be scanned: ${errorText(error)}.`);
      }
    } finally {
      running = false;
    }
  };
}
