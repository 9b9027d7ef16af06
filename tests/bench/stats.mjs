// Summaries of benchmark samples.

// The middle value (the upper one of an even count).
export const median = (xs) => xs.toSorted((a, b) => a - b)[Math.floor(xs.length / 2)];

// The nearest-rank percentile `p` (0 to 1) of samples sorted in ascending order.
export const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];

// The least-squares slope of y over x for [x, y] pairs; 0 when x does not vary.
export function slope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxx = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  return sxx === 0 ? 0 : sxy / sxx;
}
