// Summaries of benchmark samples.

// The middle value (the upper one of an even count).
export const median = (xs) => xs.toSorted((a, b) => a - b)[Math.floor(xs.length / 2)];

// The nearest-rank percentile `p` (0 to 1) of samples sorted in ascending order.
export const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
