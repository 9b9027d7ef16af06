// The one map from a state's tone to the colour tokens, shared by chips, alerts and bars.
const TONES = {
  ok: 'success',
  done: 'success',
  busy: 'accent',
  current: 'accent',
  working: 'accent',
  attention: 'warning',
  problem: 'danger',
  quiet: 'muted',
  waiting: 'muted',
  muted: 'muted',
};

export const toneClass = (tone) => `tone-${TONES[tone] ?? 'muted'}`;
