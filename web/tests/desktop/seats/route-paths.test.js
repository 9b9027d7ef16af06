import { describe, expect, it } from 'vitest';
import {
  connectRedirect,
  isWebOnlyRoute,
  normalizePath,
  sanitizeNextPath,
} from '@desktop/seats/route-paths.js';

describe('normalizePath', () => {
  it.each([
    ['', '/'],
    ['/', '/'],
    ['///', '/'],
    ['/build/', '/build'],
    ['/build//?x=1', '/build'],
    ['/a#b/', '/a'],
    ['?next=/x', '/'],
  ])('%s -> %s', (value, expected) => expect(normalizePath(value)).toBe(expected));
});

describe('route classes', () => {
  it.each([
    ['/counsel', {}, true],
    ['/counsel/rlo', {}, true],
    ['/counsel-intake', {}, true],
    ['/counselling', {}, false],
    ['/legal-os/matters', {}, true],
    ['/banks', {}, true],
    ['/portfolio/loans', {}, true],
    ['/portfolios', {}, false],
    ['/regulator/inbox', {}, true],
    ['/pricing', {}, true],
    ['/', {}, true],
    ['/build', {}, false],
    ['/build', { layout: 'marketing' }, true],
    ['/embed/x', { mirrorOf: ['/other', '/counsel/rlo/'] }, true],
    ['/desktop-connect', {}, false],
    ['/dashboard/settings', {}, false],
  ])('%s with %o is web-only: %s', (path, meta, expected) => expect(isWebOnlyRoute(path, meta)).toBe(expected));
});

describe('sanitizeNextPath', () => {
  it.each([
    ['/dashboard/offline-work?x=1', '/dashboard/offline-work?x=1'],
    [['/build', '/x'], '/build'],
    ['/oauth/authorize?client=1', '/oauth/authorize?client=1'],
    ['//evil.example/x', ''],
    ['/a\\b', ''],
    ['/build\n', ''],
    ['build', ''],
    [42, ''],
    [undefined, ''],
    ['/admin/platform', ''],
    ['/Admin', ''],
    ['/ops//x', ''],
    ['//ops', ''],
    ['/operations', '/operations'],
    ['/pricing', ''],
    ['/login?next=/x', ''],
    ['/desktop-connect', ''],
    ['/desktop-web-seat?x=1', ''],
    ['/dev/tools', ''],
    ['/counsel', ''],
    ['/portfolio/1', ''],
  ])('%o -> %o', (value, expected) => expect(sanitizeNextPath(value)).toBe(expected));

  it('keeps web-only paths when the caller does that test itself', () => {
    expect(sanitizeNextPath('/counsel/rlo', { webOnlyTest: false })).toBe('/counsel/rlo');
    expect(sanitizeNextPath('/pricing', { webOnlyTest: false })).toBe('');
  });
});

describe('connectRedirect', () => {
  it.each([
    ['/build', '/desktop-connect?next=%2Fbuild'],
    ['/dashboard/onboarding?token=abc', '/desktop-connect?next=%2Fdashboard%2Fonboarding%3Ftoken%3Dabc'],
    ['/counsel/rlo', '/desktop-connect'],
    ['', '/desktop-connect'],
  ])('%s -> %s', (path, expected) => expect(connectRedirect(path)).toBe(expected));
});
