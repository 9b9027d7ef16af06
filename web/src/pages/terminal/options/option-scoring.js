// Pathway options: the overall score out of 1000 with its tier, the scrutiny-ladder badge, and
// the options table's marks and notes.

export const TIERS = [
  { min: 750, tier: 'S', label: 'Strongest way through' },
  { min: 600, tier: 'A', label: 'Strong' },
  { min: 450, tier: 'B', label: 'Workable' },
  { min: 300, tier: 'C', label: 'Costly' },
  { min: -Infinity, tier: 'D', label: 'Last resort' },
];
const UNIT_HOURS = { hours: 40 / 168, days: 40 / 7, weeks: 40, months: 160 };
const SHIP_UNITS = { minute: 1 / 60, hour: 1, day: 8, week: 40, month: 160 };
const SHIP_TEXT = /(\d+(?:\.\d+)?)\s*(minute|hour|day|week|month)s?(?![a-z])/i;

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
export const countOf = (value) => (isNumber(value) && value > 0 ? Math.trunc(value) : 0);
const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function hoursToShip(stats) {
  if (isNumber(stats?.build?.maxMinutes)) {
    const wait = stats.wait;
    const waitHours = isNumber(wait?.max) ? wait.max * (UNIT_HOURS[wait.unit] ?? 0) : 0;
    return stats.build.maxMinutes / 60 + waitHours;
  }
  if (typeof stats?.timeToShip === 'string') {
    const match = SHIP_TEXT.exec(stats.timeToShip.slice(0, 200));
    if (match) return Number(match[1]) * SHIP_UNITS[match[2].toLowerCase()];
  }
  return null;
}

export function scoreParts(stats) {
  const s = stats ?? {};
  const hours = hoursToShip(s);
  const licences = Array.isArray(s.licences) ? s.licences.filter((l) => typeof l === 'string' && l.trim() !== '').length : 0;
  return {
    risk: isNumber(s.risk) ? (100 - clamp(s.risk, 0, 100)) * 4 : 0,
    opinion: s.rloReissue === true ? 0 : s.rloReissue === false ? 250 : 125,
    licences: s.licencesAssessed === false ? 75 : Math.max(0, 150 - 50 * licences),
    readiness: clamp(50 + 5 * (isNumber(s.readinessDelta) ? s.readinessDelta : 0), 0, 100),
    ship: hours === null ? 50 : Math.round(100 * clamp(1 - Math.log10(1 + hours) / Math.log10(401), 0, 1)),
    states: Math.max(-300, -40 * countOf(s.states?.blocked)) + Math.min(50, 5 * countOf(s.states?.unlocked)),
  };
}

export function trackRecordFactor(record) {
  if (!record || typeof record !== 'object') return 1;
  const r = countOf(record.accepted) + 0.75 * countOf(record.confirmed) + 0.5 * countOf(record.adopted);
  const d = countOf(record.rejected) + 0.5 * countOf(record.dismissed);
  return Math.round((0.6 + (0.8 * (2 + r)) / (4 + r + d)) * 100) / 100;
}

export function optionScore(stats) {
  const parts = scoreParts(stats);
  const factor = trackRecordFactor(stats?.record);
  const sum = Object.values(parts).reduce((a, b) => a + b, 0);
  const points = Math.round(clamp(sum > 0 ? sum * factor : sum, 0, 1000));
  const { tier, label } = TIERS.find((t) => points >= t.min);
  const hover =
    `Risk left ${Math.round(parts.risk)} · no new opinion ${parts.opinion} · licences ${parts.licences} · ` +
    `payments readiness ${Math.round(parts.readiness)} · time to ship ${parts.ship} · states ${parts.states}` +
    (factor !== 1 ? ` · operators' track record ×${factor}` : '');
  return { parts, factor, points, tier, label, text: `${tier} · ${points} of 1000`, hover };
}

const BANDS = ['low', 'material', 'deep'];
const bandOf = (score) => (score >= 70 ? 'deep' : score >= 40 ? 'material' : 'low');
const oneDecimal = (value) => (isNumber(value) ? value.toFixed(1) : '—');

export function ladderBadge(ladder, rungTitles = {}) {
  if (!ladder || typeof ladder !== 'object') return null;
  const score = isNumber(ladder.composite) ? Math.round(clamp(ladder.composite, 0, 100)) : null;
  const band = BANDS.includes(ladder.band) ? ladder.band : score === null ? null : bandOf(score);
  const provisional = ladder.provisional !== false;
  const open = Array.isArray(ladder.openRungs) ? ladder.openRungs : [];
  const state = provisional
    ? `provisional${open.length > 0 ? ` · ${open.length} rung${open.length === 1 ? '' : 's'} open` : ''}`
    : 'complete';
  const titles = open.map((id) => rungTitles[id] ?? String(id));
  const hover =
    `Scrutiny ladder composite ${score ?? '—'} / 100 · merit ${oneDecimal(ladder.merit)} · enforcement ` +
    `${oneDecimal(ladder.enforcement)} · forum ${oneDecimal(ladder.forum)} of ±15 — ` +
    (provisional ? `Provisional${titles.length > 0 ? `: open on ${titles.join(', ')}` : ''}` : 'Every rung closed');
  return { score, band, provisional, state, hover };
}

export function generationNote(generation) {
  const g = generation ?? {};
  let text;
  if (g.inference === 'local') text = 'proposed locally';
  else if (g.inference === 'cloud') text = 'proposed in the cloud';
  else text = g.source === 'fixture' ? 'fixture' : g.source === 'playbook' ? 'playbook' : 'coverage set';
  const hover = [
    g.model ? `Model: ${g.model}` : 'No model ran',
    g.fellBackBecause ? `Fell back because: ${g.fellBackBecause}` : null,
    g.decisionClass ? `Decision class: ${g.decisionClass}` : null,
  ]
    .filter(Boolean)
    .join(' · ');
  return { text, hover };
}

// The table's rows in the order given (the gate sorts by measured exposure), with their marks.
export function optionRows(options, { recommendedId = null, chosenId = null } = {}) {
  const list = Array.isArray(options) ? options : [];
  const risks = list.map((o) => (isNumber(o.stats?.risk) ? o.stats.risk : null));
  const known = risks.filter((r) => r !== null);
  const lowest = known.length > 0 ? Math.min(...known) : null;
  const lowestIsUnique = known.filter((r) => r === lowest).length === 1;
  return list.map((option, index) => {
    const marks = [];
    if (option.id === recommendedId) marks.push('recommended');
    else if (lowestIsUnique && risks[index] === lowest) marks.push('lowest score');
    if (option.id === chosenId) marks.push('chosen');
    if (option.origin === 'coverage') marks.push('coverage set');
    return { option, rank: index + 1, marks, score: optionScore(option.stats), ladder: ladderBadge(option.stats?.ladder) };
  });
}

export const tableLede = (n) => `${n} pathways`;
export const TABLE_KEYS_NOTE = 'sorted by measured exposure · the recommended one is marked';
export const reviewLink = (drovikingId) =>
  `/droviking?view=review&pass=${encodeURIComponent(drovikingId)}&pathways=all`;

// Keyboard selection in the table: j/k and the arrows move, Enter toggles, Escape closes.
export function tableKey({ selected, open, count }, key) {
  const last = Math.max(0, count - 1);
  const at = Math.min(selected, last);
  if (key === 'j' || key === 'ArrowDown') return { selected: Math.min(last, at + 1), open };
  if (key === 'k' || key === 'ArrowUp') return { selected: Math.max(0, at - 1), open };
  if (key === 'Enter') return { selected: at, open: open === at ? null : at };
  if (key === 'Escape') return { selected: at, open: null };
  return null;
}
