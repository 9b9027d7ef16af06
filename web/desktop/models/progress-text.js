// Percent and size texts shared by the status bar, the banner and the Local models page.

// Completed over total, times 100, rounded, at most 100; 0 without a total.
export function percentOf(completed, total) {
  if (!(typeof total === 'number' && total > 0)) return 0;
  return Math.min(100, Math.round(((Number(completed) || 0) / total) * 100));
}

// "999MB" below 1e9 bytes, else "1.0GB"; `empty` for 0 or a missing size.
export function sizeText(bytes, empty = '') {
  if (!(typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0)) return empty;
  if (bytes < 1e9) return `${Math.round(bytes / 1e6)}MB`;
  return `${(bytes / 1e9).toFixed(1)}GB`;
}
