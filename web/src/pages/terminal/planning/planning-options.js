// The option rows of a question in the "Before building" sheet: which rows show, and their facts.
import { areaLabels } from './word-classes.js';

const WINDOW = 3;

// Which options show: all, or a window of three from the recommended one, plus the chosen option
// and those that arrived in the last round.
export function visibleOptions(options, { showAll = false, chosenId = null, arrived = [] } = {}) {
  if (showAll || options.length <= WINDOW) return options;
  const recommended = Math.max(0, options.findIndex((o) => o.recommended === true));
  const start = Math.min(recommended, options.length - WINDOW);
  return options.filter(
    (option, index) => (index >= start && index < start + WINDOW) || option.id === chosenId || arrived.includes(option.id),
  );
}

function written(minutes) {
  const rounded = Math.max(5, Math.round(minutes / 5) * 5);
  if (rounded < 60) return { value: String(rounded), unit: 'min' };
  return { value: String(Math.round((minutes / 60) * 2) / 2), unit: 'h' };
}

export function buildTime(range) {
  if (!Array.isArray(range) || range.length !== 2) return '';
  const [min, max] = range;
  if (!Number.isInteger(min) || !Number.isInteger(max) || min < 1 || min > max || max > 1440) return '';
  const low = written(min);
  const high = written(max);
  if (low.value === high.value && low.unit === high.unit) return `about ${low.value} ${low.unit}`;
  if (low.unit === high.unit) return `about ${low.value}–${high.value} ${high.unit}`;
  return `about ${low.value} ${low.unit}–${high.value} ${high.unit}`;
}

export function optionFacts(option) {
  const time = buildTime(option.build_minutes);
  const areas = areaLabels([option.label, option.effect, option.explain].filter((t) => typeof t === 'string').join(' '));
  const facts = [];
  if (time) facts.push(`Builds in ${time}.`);
  if (areas.length > 0) facts.push(`Pathways will look at: ${areas.join(', ')}.`);
  if (typeof option.gets === 'string' && option.gets !== '') facts.push(`Players get: ${option.gets}.`);
  return facts.join(' ');
}
