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

// The least-squares fit of y = a + b·x + c·z for [x, z, y] triples: { b, c }. It tells apart
// what grows with x from what grows with z when both rise together; null when x and z do not
// vary independently.
export function fit2(points) {
  const n = points.length;
  if (n < 3) return null;
  const mean = (k) => points.reduce((s, p) => s + p[k], 0) / n;
  const [mx, mz, my] = [mean(0), mean(1), mean(2)];
  let sxx = 0, szz = 0, sxz = 0, sxy = 0, szy = 0;
  for (const [x, z, y] of points) {
    const [dx, dz, dy] = [x - mx, z - mz, y - my];
    sxx += dx * dx; szz += dz * dz; sxz += dx * dz; sxy += dx * dy; szy += dz * dy;
  }
  const det = sxx * szz - sxz * sxz;
  if (det <= 1e-9 * sxx * szz) return null;
  return { b: (sxy * szz - szy * sxz) / det, c: (szy * sxx - sxy * sxz) / det };
}
