// The one map from a state's tone to its colour tokens, used by chips, rows, bars and banners.
export const TONES = ['ok', 'muted', 'working', 'attention', 'danger'];

export const toneClass = (tone) => `tone-${TONES.includes(tone) ? tone : 'muted'}`;
