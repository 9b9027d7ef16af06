import { describe, expect, it, vi } from 'vitest';
import { createPerfMonitor, percentile } from '@desktop/shell/perf.js';

describe('percentile', () => {
  it.each([
    [[], 0.95, 0],
    [[7], 0.75, 7],
    [[1, 2, 3, 4], 0.75, 3],
    [[1, 2, 3, 4], 0.95, 4],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.75, 8],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.95, 10],
    [Array.from({ length: 20 }, (_, i) => i + 1), 0.95, 19],
    [[5, 6], 0, 5],
  ])('%o at %f -> %i', (values, p, expected) => expect(percentile(values, p)).toBe(expected));
});

describe('performance monitor', () => {
  it('warns once per kind when over budget', () => {
    const warn = vi.fn();
    const perf = createPerfMonitor({ warn });
    for (const ms of [50, 60, 70]) perf.record('routeTransition', 'x', ms);
    expect(perf.breaches()).toEqual([]);
    perf.record('routeTransition', '/build', 400);
    perf.record('routeTransition', '/build', 500);
    perf.record('coldStart', 'shell mounted', 2000);
    perf.record('coldStart', 'shell mounted', 2001.4);
    perf.record('paletteOpen', 'terminal', 101);
    expect(warn.mock.calls).toEqual([
      ['[corvantine:perf] routeTransition is over its budget (p75 70 ms, p95 400 ms, max 400 ms over 4)'],
      ['[corvantine:perf] coldStart is over its budget (p75 2001 ms, p95 2001 ms, max 2001 ms over 2)'],
      ['[corvantine:perf] paletteOpen is over its budget (p75 101 ms, p95 101 ms, max 101 ms over 1)'],
    ]);
    expect(perf.breaches().map((s) => s.kind)).toEqual(['routeTransition', 'coldStart', 'paletteOpen']);
  });

  it('keeps the newest 200 samples per kind, whole non-negative milliseconds', () => {
    const perf = createPerfMonitor({ clock: () => 42 });
    for (let i = 0; i < 250; i += 1) perf.record('routeTransition', `r${i}`, i);
    perf.record('paletteOpen', 'p', -5);
    perf.record('paletteOpen', 'p', 2.6);
    expect(perf.samples('routeTransition')).toHaveLength(200);
    expect(perf.samples('routeTransition')[0]).toEqual({ kind: 'routeTransition', label: 'r50', ms: 50, at: 42 });
    expect(perf.samples('paletteOpen').map((s) => s.ms)).toEqual([0, 3]);
    expect(perf.slowest(2).map((s) => s.label)).toEqual(['r249', 'r248']);
    expect(perf.summary('routeTransition')).toMatchObject({ count: 200, p75: 199, p95: 239, max: 249, over: true });
  });

  it('ends a begun sample once', () => {
    let t = 100;
    const perf = createPerfMonitor({ now: () => t });
    const end = perf.begin('paletteOpen', 'terminal');
    t = 130;
    expect(end()).toMatchObject({ ms: 30 });
    t = 500;
    expect(end()).toBeNull();
    expect(perf.samples()).toHaveLength(1);
  });
});
