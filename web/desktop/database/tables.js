// The tables of the user's database as the setup shows them: their keys and labels, the allowlist
// changes a set of ticks makes, search over long lists and row estimates.

export const tableKey = (schema, name) => JSON.stringify([schema, name]);

export function parseTableKey(text) {
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) && value.length === 2 && value.every((p) => typeof p === 'string' && p !== '') ? value : null;
  } catch {
    return null;
  }
}

export const tableLabel = (schema, name) => (schema === 'public' ? name : `${schema}.${name}`);

// The tables whose wanted state (ticked and not locked) differs from what the console holds.
export function allowlistChanges(tables, ticked) {
  const changes = [];
  for (const t of tables) {
    const wanted = ticked.has(tableKey(t.schema, t.name)) && !t.locked;
    if (wanted !== Boolean(t.allowlisted)) changes.push({ schema: t.schema, name: t.name, enabled: wanted });
  }
  return changes;
}

const searchText = (t) => `${t.schema}.${t.name}`.toLowerCase();

// Words of the query, each of which a table's "schema.name" must contain.
export function searchWords(query) {
  return String(query ?? '').toLowerCase().split(/\s+/).filter(Boolean);
}

export function tableMatches(table, words) {
  const text = searchText(table);
  return words.every((w) => text.includes(w));
}

// For long lists: the lower-cased texts are made once, then each keystroke only compares.
export function createTableIndex(tables) {
  const texts = tables.map(searchText);
  return (query) => {
    const words = searchWords(query);
    if (words.length === 0) return tables;
    const out = [];
    for (let i = 0; i < tables.length; i++) {
      const text = texts[i];
      if (words.every((w) => text.includes(w))) out.push(tables[i]);
    }
    return out;
  };
}

const compact = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });

export function rowEstimateText(estimate) {
  if (typeof estimate !== 'number' || !Number.isFinite(estimate) || estimate < 0) return '';
  return `~${compact.format(estimate)} rows`;
}
