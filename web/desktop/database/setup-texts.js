// What the database checks setup says: its five steps, the three checks, the sentences of the
// mapping form, and the console's problems placed under the check they are about.

export const STEPS = [
  { id: 'role', label: 'Create the checks role' },
  { id: 'connect', label: 'Connect' },
  { id: 'tables', label: 'Choose tables' },
  { id: 'map', label: 'Map the checks' },
  { id: 'link', label: 'Link database' },
];

export const CHECKS = [
  {
    id: 'amoe_ratio',
    label: 'AMOE ratio',
    measures: 'Of the entries in a window, how many were free (AMOE) and how many were paid, judged against the free-share band you set.',
  },
  { id: 'geofence', label: 'Geofence', measures: 'How many entries or transactions in a window came from a state you do not allow.' },
  {
    id: 'price_divergence',
    label: 'Price divergence',
    measures: 'For each market or symbol, the latest price from two sources (an oracle and your book, say), and how many differ by more than a tolerance.',
  },
];
export const CHECK_IDS = CHECKS.map((c) => c.id);

export const PROBLEM_TEXTS = {
  select_not_granted: 'the role has no SELECT on it yet; run the GRANT lines from step 1',
  timestamp_not_indexed: 'no index leads with the time column; add one, or allow a scan without it',
  column_not_in_catalog: 'that column is not in the table',
  column_not_timestamp: 'the time column is not a timestamp or date',
  column_not_textual: 'the column is not text, so its values cannot be matched',
  table_not_in_catalog: 'the table is no longer in the database',
  table_locked: 'the table holds credential or identity columns and is never read',
  values_invalid: 'the values are not valid',
  tolerance_invalid: 'the tolerance is not valid',
  allowed_states_unknown: 'no allowed states could be read',
  table_not_allowlisted: 'the table is not on the allowlist; tick it under Choose tables',
  column_not_numeric: 'the column is not a number, so prices cannot be compared',
};

export const TEXTS = {
  reasonNeeded: 'Say why this check does not apply to your product.',
  tableNeeded: 'Choose its table, or mark it not applicable and say why.',
  entriesTable: 'Choose the entries table.',
  entriesTime: "Choose the column that holds each entry's time.",
  entriesType: 'Choose the column that says paid or free.',
  paidValues: 'List the values that mean a paid entry.',
  freeValues: 'List the values that mean a free (AMOE) entry.',
  bothTables: 'Choose both the paid and the free entries tables.',
  bothTimes: 'Choose the time column in each table.',
  bound: 'A free-share bound is a percent from 0 to 100.',
  states: 'List the states you allow, as two-letter codes.',
  sourceTime: 'Choose the time column for each table.',
  sourceState: 'Choose the column that holds the state.',
  tolerance: 'Set the tolerance in basis points (0 to 100000).',
  atLeastOne: 'Map at least one check. A check that does not fit can be marked not applicable, but not all three.',
};

const codeText = (code) => PROBLEM_TEXTS[code] ?? code.replaceAll('_', ' ');

export function problemText(text, id) {
  const rest = id && text !== id ? text.slice(id.length + 1).trim() : text;
  const located = /^\((.+?)(?:, ([^,()]+))?\):\s*([a-z][a-z0-9_]*)$/.exec(rest);
  if (located) return `${located[2] ?? located[1]}: ${codeText(located[3])}`;
  if (/^[a-z][a-z0-9_]*$/.test(rest)) return codeText(rest);
  return rest || text;
}

export function placeProblems(list) {
  const placed = { amoe_ratio: [], geofence: [], price_divergence: [], general: [] };
  for (const text of Array.isArray(list) ? list : []) {
    const id = CHECK_IDS.find((c) => text === c || (text.startsWith(c) && ['.', ' ', ':'].includes(text[c.length])));
    if (id) placed[id].push(problemText(text, id));
    else if (text === 'mapping: no_check_mapped') placed.general.push(TEXTS.atLeastOne);
    else placed.general.push(text);
  }
  return placed;
}

