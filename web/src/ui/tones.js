// The one map from a state's tone to its colour tokens, used by chips, rows, bars and banners.
export const TONES = ['ok', 'muted', 'working', 'attention', 'danger'];

// The tones status texts and steps speak of, as the kit's tones.
const ALIASES = { busy: 'working', problem: 'danger', quiet: 'muted', done: 'ok', current: 'working', waiting: 'muted' };

export const toneClass = (tone) => {
  const kit = ALIASES[tone] ?? tone;
  return `tone-${TONES.includes(kit) ? kit : 'muted'}`;
};
