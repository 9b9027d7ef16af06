import { describe, expect, it, vi } from 'vitest';
import { createFolderScan, FIRST_RUN_PROFILE_KEY } from '@desktop/shell/folder-scan.js';

const profile = { focus: 'sweepstakes', confidence: 0.8, pack: 'us-sweeps', states: { all: ['CA'] } };

function scanner({ path = '/Users/ana/apps/lottery/', scan, scanError, profileAnswer = { ok: true, profile } } = {}) {
  const notices = [];
  const storage = new Map();
  const request = vi.fn(async (url) => {
    if (url === '/api/drovik/profile-path') return profileAnswer;
    if (scanError) throw scanError;
    return scan;
  });
  const run = createFolderScan({
    pickPath: async () => path,
    request,
    storage: { setItem: (k, v) => storage.set(k, v) },
    notice: (text) => notices.push(text),
  });
  return { run, notices, request, storage };
}

describe('folder scan', () => {
  it.each([
    [{ scan: { scan: { files_scanned: 12, findings: [{}, {}] } } }, 'lottery: 12 files read, 2 findings. Open Check changes to read them.'],
    [{ scan: { scan: { files_scanned: 1, findings: [{}] } } }, 'lottery: 1 files read, 1 finding. Open Check changes to read them.'],
    [{ scan: { ok: true } }, 'lottery: 0 files read, 0 findings. Open Check changes to read them.'],
    [{ scanError: new Error('sidecar_unreachable: gone') }, 'lottery could not be scanned: sidecar_unreachable: gone.'],
    [{ path: '/', scan: { scan: {} } }, '/: 0 files read, 0 findings. Open Check changes to read them.'],
  ])('%o', async (options, result) => {
    const s = scanner(options);
    await s.run();
    const name = options.path === '/' ? '/' : 'lottery';
    expect(s.notices).toEqual([`Scanning ${name} on this computer. Nothing leaves it; the findings are what come back.`, result]);
    expect(s.request).toHaveBeenCalledWith('/api/drovik/scan-path', { method: 'POST', body: { path: options.path ?? '/Users/ana/apps/lottery/' } });
  });

  it.each([
    [{ ok: true, profile }, JSON.stringify(profile)],
    [{ ok: true, profile: { ...profile, focus: 'banking' } }, undefined],
    [{ ok: true, profile: { ...profile, confidence: '0.8' } }, undefined],
    [{ ok: true, profile: { ...profile, states: {} } }, undefined],
    [{ ok: false, profile }, undefined],
  ])('stores the profile %o only when usable', async (profileAnswer, stored) => {
    const s = scanner({ scan: {}, profileAnswer });
    await s.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(s.storage.get(FIRST_RUN_PROFILE_KEY)).toBe(stored);
  });

  it('does nothing without a folder or while a scan runs', async () => {
    const none = scanner({ path: null });
    await none.run();
    expect(none.notices).toEqual([]);

    let finish;
    const s = scanner();
    s.request.mockImplementation((url) => (url.endsWith('scan-path') ? new Promise((r) => (finish = r)) : Promise.resolve({})));
    const first = s.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await s.run();
    finish({ scan: { files_scanned: 3, findings: [] } });
    await first;
    expect(s.notices).toHaveLength(2);
  });
});
