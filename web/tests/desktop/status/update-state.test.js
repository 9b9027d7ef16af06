import { describe, expect, it } from 'vitest';
import {
  IDLE, applyUpdateEvent, chipView, downloadAddress, mergeVerdict, toastText, verdictFromAnswer,
} from '@desktop/status/update-state.js';

const answer = (changes = {}) => ({
  ok: true, is_bundle: true, update_available: true, latest: { commit: 'abc1234', version: '0.4.0' },
  download_url: 'https://app.corvantine.example/download/0.4.0', ...changes,
});

describe('update check verdict', () => {
  it.each([
    ['not an object', 'yes', { kind: 'unknown', reason: 'no_answer' }],
    ['a refusal', { ok: false, refusal: 'not_connected' }, { kind: 'unknown', reason: 'not_connected' }],
    ['ok missing', { refusal: 3 }, { kind: 'unknown', reason: 'check_failed' }],
    ['not a bundle', answer({ is_bundle: false }), { kind: 'unknown', reason: 'not_a_bundle' }],
    ['current', answer({ update_available: false }), { kind: 'current' }],
    ['a five-digit commit', answer({ latest: { commit: 'abcde' } }), { kind: 'unknown', reason: 'latest_malformed' }],
    ['no latest', answer({ latest: null }), { kind: 'unknown', reason: 'latest_malformed' }],
    ['available', answer(), { kind: 'available', version: '0.4.0', commit: 'abc1234', downloadUrl: 'https://app.corvantine.example/download/0.4.0' }],
    ['a build suffix and plain http', answer({ latest: { commit: 'ABC1234', version: '1.2.3-rc.1' }, download_url: 'http://x' }), { kind: 'available', version: '1.2.3-rc.1', commit: 'ABC1234', downloadUrl: null }],
    ['a version with markup', answer({ latest: { commit: 'abc1234', version: '1.2.3<b>' } }), { kind: 'available', version: null, commit: 'abc1234', downloadUrl: 'https://app.corvantine.example/download/0.4.0' }],
  ])('%s', (_, body, verdict) => {
    expect(verdictFromAnswer(body)).toEqual(verdict);
  });
});

describe('merging verdicts and events', () => {
  const available = { phase: 'available', version: '0.4.0', downloadUrl: 'https://d' };
  const failed = { phase: 'failed', version: '0.4.0', reason: 'signature_invalid', downloadUrl: 'https://d' };
  const installing = { phase: 'installing', version: '0.4.0', progress: 0.5, downloadUrl: 'https://d' };
  it.each([
    ['idle + available', IDLE, { kind: 'available', version: '0.4.0', downloadUrl: 'https://d' }, available],
    ['available + current', available, { kind: 'current' }, IDLE],
    ['available + unknown', available, { kind: 'unknown', reason: 'check_failed' }, IDLE],
    ['failed + unknown', failed, { kind: 'unknown', reason: 'check_failed' }, failed],
    ['failed + available', failed, { kind: 'available', version: '0.5.0', downloadUrl: null }, { phase: 'available', version: '0.5.0', downloadUrl: null }],
    ['installing + current', installing, { kind: 'current' }, installing],
  ])('%s', (_, state, verdict, next) => {
    expect(mergeVerdict(state, verdict)).toEqual(next);
  });

  it.each([
    ['checking', available, { phase: 'checking' }, { phase: 'installing', progress: null, version: '0.4.0' }],
    ['downloading with totals', available, { phase: 'downloading', detail: { downloaded: 30, total: 120 } }, { phase: 'installing', progress: 0.25 }],
    ['downloading with total 0', available, { phase: 'downloading', detail: { downloaded: 30, total: 0 } }, { phase: 'installing', progress: null }],
    ['downloading past the total', available, { phase: 'downloading', detail: { downloaded: 300, total: 120 } }, { phase: 'installing', progress: 1 }],
    ['downloaded', installing, { phase: 'downloaded' }, { phase: 'installing', progress: 1 }],
    ['installed with its version', installing, { phase: 'installed', detail: { version: '0.4.1' } }, { phase: 'restarting', version: '0.4.1' }],
    ['error', installing, { phase: 'error', detail: { reason: 'signature_invalid: bad' } }, { phase: 'failed', reason: 'signature_invalid: bad', downloadUrl: 'https://d' }],
    ['error without a reason', installing, { phase: 'error', detail: { reason: 7 } }, { phase: 'failed', reason: 'update_failed' }],
    ['already current', installing, { phase: 'error', detail: { reason: 'already_current: 0.4.0' } }, IDLE],
    ['an unknown phase', available, { phase: 'dancing' }, available],
    ['no detail at all', available, null, available],
  ])('event %s', (_, state, detail, expected) => {
    expect(applyUpdateEvent(state, detail)).toMatchObject(expected);
  });
});

describe('chip texts', () => {
  it.each([
    [IDLE, null],
    [{ phase: 'available', version: '0.4.0' }, { label: 'Update to 0.4.0', disabled: false, tooltip: 'A newer Corvantine is published. Press to install it and restart.' }],
    [{ phase: 'available', version: null }, { label: 'Update available' }],
    [{ phase: 'installing', progress: null }, { label: 'Updating…', disabled: true }],
    [{ phase: 'installing', progress: 0.374 }, { label: 'Updating… 37%', disabled: true }],
    [{ phase: 'restarting' }, { label: 'Restarting…', disabled: true }],
    [{ phase: 'failed', reason: 'not_in_applications: /opt' }, { label: 'Move to Applications to update' }],
    [{ phase: 'failed', reason: 'signature_invalid' }, {
      label: 'Update failed',
      tooltip: 'The update did not install (signature_invalid). Press to open the download page.',
      ariaLabel: 'Update failed. The update did not install (signature_invalid). Press to open the download page.',
    }],
  ])('%j', (state, view) => {
    if (view === null) expect(chipView(state)).toBeNull();
    else expect(chipView(state)).toMatchObject(view);
  });

  it.each([
    [{ kind: 'available', version: '0.4.0' }, 'Version 0.4.0 is ready to install.'],
    [{ kind: 'available', version: null }, 'A newer version is ready to install.'],
    [{ kind: 'current' }, 'Corvantine is up to date.'],
    [{ kind: 'unknown', reason: 'check_failed' }, 'Could not check for updates just now.'],
  ])('toast for %j', (verdict, text) => {
    expect(toastText(verdict)).toBe(text);
  });

  const origins = { defaultRemoteOrigin: 'https://app.corvantine.example', alternateRemoteOrigin: 'https://corvantine.example' };
  it.each([
    ['https://app.corvantine.example/download/0.4.0', 'https://app.corvantine.example/download/0.4.0'],
    ['https://corvantine.example/d', 'https://corvantine.example/d'],
    ['https://evil.example/corvantine.dmg', 'https://app.corvantine.example/download'],
    ['https://app.corvantine.example@evil.example/', 'https://app.corvantine.example/download'],
    [null, 'https://app.corvantine.example/download'],
  ])('download address for %s', (url, opened) => {
    expect(downloadAddress(url, origins)).toBe(opened);
  });
});
