import { describe, expect, it, vi } from 'vitest';
import { buildMapping, mappingToForm } from '@desktop/database/mapping-form.js';
import { applyAllowlist, errorOf, loadSetup, saveMapping, stepStates } from '@desktop/database/setup-api.js';
import { placeProblems, TEXTS } from '@desktop/database/setup-texts.js';
import { allowlistChanges, createTableIndex, parseTableKey, rowEstimateText, tableKey } from '@desktop/database/tables.js';
import { roleGrantLines, roleScript } from '@desktop/database/role-script.js';

const states = (input) => stepStates(input).map((s) => s.state).join(' ');

describe('steps', () => {
  it.each([
    ['nothing yet', { status: { configured: false } }, 'current waiting waiting waiting waiting'],
    ['configured but not verified', { status: { configured: true, verified: { ok: false } } }, 'done current waiting waiting waiting'],
    ['connected, nothing allowlisted', { status: { configured: true, verified: { ok: true } }, tables: [{ allowlisted: false }] }, 'done done current waiting waiting'],
    ['allowlist counted from the status', { status: { configured: true, allowlisted: 2 }, tables: [] }, 'done done done current waiting'],
    ['mapped and valid', { status: { configured: true }, tables: [{ allowlisted: true }], checks: { valid: true, mapping: { geofence: {} } } }, 'done done done done current'],
    ['valid but nothing mapped', { status: { configured: true }, tables: [{ allowlisted: true }], checks: { valid: true, mapping: { geofence: null } } }, 'done done done current waiting'],
    ['linked, the last figures sent', { status: { configured: true, allowlisted: 1, link: { enabled: true, refusal: null } }, checks: { valid: true, mapping: { geofence: {} } } }, 'done done done done done'],
    ['linked, the last send failed', { status: { configured: true, allowlisted: 1, link: { enabled: true, refusal: 'remote_unreachable' } }, checks: { valid: true, mapping: { geofence: {} } } }, 'done done done done current'],
    ['linked but no longer verified', { status: { configured: true, verified: { ok: false }, link: { enabled: true, refusal: null } } }, 'done current waiting waiting waiting'],
    ['a later step done before an earlier one', { status: { configured: true, verified: { ok: false }, allowlisted: 3 } }, 'done current waiting waiting waiting'],
  ])('%s', (_name, input, want) => expect(states(input)).toBe(want));
});

describe('table keys, search and row estimates', () => {
  it.each([
    [tableKey('public', 'entries'), ['public', 'entries']],
    ['["a"]', null], ['["a",""]', null], ['["a","b","c"]', null], ['{"a":1}', null], ['not json', null], ['[1,2]', null],
  ])('parses %s', (text, want) => expect(parseTableKey(text)).toEqual(want));

  const tables = [{ schema: 'public', name: 'Entries' }, { schema: 'sales', name: 'paid_entries' }, { schema: 'public', name: 'users' }];
  it.each([
    ['', 3], ['  ', 3], ['ENTR', 2], ['sales entries', 1], ['public.ent', 1], ['entries paid sales', 1], ['zzz', 0],
  ])('query %j matches %i tables', (query, n) => expect(createTableIndex(tables)(query)).toHaveLength(n));

  it.each([
    [1_234_567, '~1.2M rows'], [999, '~999 rows'], [1500, '~1.5K rows'], [0, '~0 rows'], [-1, ''], [null, ''], [undefined, ''],
  ])('estimate %j reads %j', (n, text) => expect(rowEstimateText(n)).toBe(text));
});

describe('allowlist', () => {
  const tables = [
    { schema: 'public', name: 'entries', allowlisted: false, locked: false },
    { schema: 'public', name: 'users', allowlisted: false, locked: true },
    { schema: 'odd', name: 'prices', allowlisted: true, locked: false },
  ];
  it('ticking a locked table changes nothing; unticking sends enabled false', () => {
    const ticked = new Set([tableKey('public', 'entries'), tableKey('public', 'users')]);
    expect(allowlistChanges(tables, ticked)).toEqual([
      { schema: 'public', name: 'entries', enabled: true },
      { schema: 'odd', name: 'prices', enabled: false },
    ]);
  });
  it('sends one change at a time, collects failures and reads tables and script again', async () => {
    const calls = [];
    const request = vi.fn(async (path, options) => {
      calls.push([path, options?.body]);
      if (options?.body?.name === 'prices') throw Object.assign(new Error('x'), { data: { refusal: 'table_not_in_catalog' } });
      if (options?.body?.name === 'gone') throw Object.assign(new Error('x'), { data: { refusal: 'table_locked', detail: 'never read' } });
      return path.endsWith('/tables') ? { tables: [] } : { ok: true };
    });
    const result = await applyAllowlist(request, [
      { schema: 'public', name: 'entries', enabled: true },
      { schema: 'odd', name: 'prices', enabled: false },
      { schema: 'public', name: 'gone', enabled: true },
    ]);
    expect(calls.map((c) => c[1]?.name ?? c[0])).toEqual(['entries', 'prices', 'gone', '/api/app/database/tables', '/api/app/database/setup-sql']);
    expect(result.saved).toBe(1);
    expect(result.failed).toEqual([{ table: 'odd.prices', reason: 'table not in catalog' }, { table: 'gone', reason: 'never read' }]);
  });
});

describe('loading and errors', () => {
  it('stops after the status when not configured', async () => {
    const request = vi.fn(async (path) => (path.endsWith('/status') ? { configured: false, refusal: 'database_not_configured' } : { role: 'corvantine_ro' }));
    const setup = await loadSetup(request);
    expect(setup).toMatchObject({ configured: false, connection: null, refusal: 'database_not_configured', tables: [], checks: null });
    expect(request).toHaveBeenCalledTimes(2);
  });
  it('keeps a tables error with its detail and no checks on failure', async () => {
    const request = async (path) => {
      if (path.endsWith('/status')) return { configured: true, connection: 'postgresql://ro@h/db' };
      if (path.endsWith('/setup-sql')) throw new Error('gone');
      const err = new Error('Forbidden');
      err.data = path.endsWith('/tables') ? { refusal: 'database_role_can_write', detail: 'ro is a superuser' } : {};
      throw err;
    };
    const setup = await loadSetup(request);
    expect(setup).toMatchObject({ configured: true, setupSql: null, tablesError: 'database_role_can_write: ro is a superuser', checks: null });
  });
  it.each([
    [{ data: { refusal: 'a', detail: 'd', problems: ['p', 3] } }, { refusal: 'a', detail: 'd', problems: ['p'] }],
    [{ data: { statusMessage: 'Bad Gateway' } }, { refusal: 'Bad Gateway', detail: '', problems: [] }],
    [{ message: 'boom' }, { refusal: 'boom', detail: '', problems: [] }],
    [{}, { refusal: 'request_failed', detail: '', problems: [] }],
  ])('error %j', (err, want) => expect(errorOf(err)).toEqual(want));
});

describe('role script', () => {
  it('quotes identifiers and lists one grant per allowlisted table', () => {
    const script = roleScript({ database: 'my"db', tables: [{ schema: 'odd"schema', name: 'prices' }, { schema: 'public', name: 'entries' }] });
    const lines = script.split('\n');
    expect(lines.slice(0, 2)).toEqual(['CREATE ROLE corvantine_ro WITH LOGIN;', '-- grants are added per table from the allowlist below']);
    expect(lines).toContain('ALTER ROLE corvantine_ro SET default_transaction_read_only = on;');
    expect(lines).toContain('GRANT CONNECT ON DATABASE "my""db" TO corvantine_ro;');
    expect(lines).toContain('GRANT USAGE ON SCHEMA "odd""schema" TO corvantine_ro;');
    expect(lines).toContain('GRANT SELECT ON "odd""schema"."prices" TO corvantine_ro;');
    expect(lines).toContain('GRANT SELECT ON "public"."entries" TO corvantine_ro;');
  });
  it('without tables: the public schema, your_database and the reminder', () => {
    const lines = roleGrantLines();
    expect(lines).toContain('GRANT CONNECT ON DATABASE "your_database" TO corvantine_ro;');
    expect(lines).toContain('GRANT USAGE ON SCHEMA "public" TO corvantine_ro;');
    expect(lines.at(-1)).toBe('-- (no tables allowlisted yet — toggle some, then run this again)');
  });
});

const K = (name, schema = 'public') => tableKey(schema, name);
function form(patch = {}) {
  const f = mappingToForm(null);
  for (const [id, value] of Object.entries(patch)) Object.assign(f[id], value);
  return f;
}
const na = { notApplicable: true, reason: 'we run no sweepstakes' };

describe('building the mapping', () => {
  it.each([
    ['all three not applicable', form({ amoe_ratio: na, geofence: na, price_divergence: na }), { general: [TEXTS.atLeastOne] }],
    ['not applicable without a reason', form({ amoe_ratio: { notApplicable: true, reason: '  ' }, geofence: na, price_divergence: na }), { amoe_ratio: [TEXTS.reasonNeeded] }],
    ['no table chosen', form({ geofence: na, price_divergence: na }), { amoe_ratio: [TEXTS.tableNeeded] }],
    ['classified, pieces missing', form({ amoe_ratio: { entries: { table: K('entries'), timestamp: '', entry_type_column: '', allowUnindexed: false } }, geofence: na, price_divergence: na }),
      { amoe_ratio: [TEXTS.entriesTime, TEXTS.entriesType, TEXTS.paidValues, TEXTS.freeValues] }],
    ['separate, one table', form({ amoe_ratio: { mode: 'separate', paid: { table: K('p'), timestamp: 't' } }, geofence: na, price_divergence: na }),
      { amoe_ratio: [TEXTS.bothTables, TEXTS.bothTimes] }],
    ['a bound out of range', form({ amoe_ratio: { mode: 'separate', paid: { table: K('p'), timestamp: 't' }, free: { table: K('f'), timestamp: 't' }, minFree: '101', maxFree: 'x' }, geofence: na, price_divergence: na }),
      { amoe_ratio: [TEXTS.bound] }],
    ['geofence without states and columns', form({ geofence: { allowed: ' , ', sources: [{ table: K('entries'), timestamp: '', state_column: '' }] }, amoe_ratio: na, price_divergence: na }),
      { geofence: [TEXTS.states, TEXTS.sourceTime, TEXTS.sourceState] }],
    ['prices incomplete', form({ price_divergence: { a: { table: K('a'), timestamp: 't', key_column: 'k', price_column: '' }, tolerance: '100001' }, amoe_ratio: na, geofence: na }),
      { price_divergence: ['Source A: choose its table, time, key and price columns.', 'Source B: choose its table, time, key and price columns.', TEXTS.tolerance] }],
  ])('%s', (_name, f, want) => {
    const { problems, ok } = buildMapping(f, null);
    expect(ok).toBe(false);
    expect(problems).toEqual({ amoe_ratio: [], geofence: [], price_divergence: [], general: [], ...want });
  });

  it('builds a sound mapping, keeping what it does not know', () => {
    const saved = {
      version: 1,
      extra: 'kept',
      amoe_ratio: { entries: { table: 'entries', timestamp: 'created_at', entry_type_column: 'kind', paid_values: ['paid'], free_values: ['amoe'], sample: 5 }, thresholds: { min_free_share: 0.125 }, window: 7 },
      geofence: null,
      price_divergence: null,
      not_applicable: { price_divergence: 'no prices' },
    };
    const f = mappingToForm(saved);
    expect(f.amoe_ratio).toMatchObject({ mode: 'classified', paidValues: 'paid', minFree: '12.5', maxFree: '' });
    expect(f.price_divergence.notApplicable).toBe(true);
    expect(f.geofence.sources).toHaveLength(1);
    f.geofence.allowed = 'ca, NY, ca';
    f.geofence.sources = [{ table: K('tx', 'sales'), timestamp: 'at', state_column: 'st', allowUnindexed: true }, { table: '', timestamp: '', state_column: '' }];
    const { mapping, ok } = buildMapping(f, saved);
    expect(ok).toBe(true);
    expect(mapping).toEqual({
      version: 1,
      extra: 'kept',
      amoe_ratio: {
        entries: { table: 'entries', timestamp: 'created_at', entry_type_column: 'kind', paid_values: ['paid'], free_values: ['amoe'], sample: 5 },
        thresholds: { min_free_share: 0.125 },
        window: 7,
      },
      geofence: { allowed_states: ['CA', 'NY'], sources: [{ schema: 'sales', table: 'tx', timestamp: 'at', state_column: 'st', allow_unindexed: true }] },
      price_divergence: null,
      not_applicable: { price_divergence: 'no prices' },
    });
  });

  it('geofence "Code" in any case', () => {
    const { mapping } = buildMapping(form({ geofence: { allowed: 'Code', sources: [{ table: K('e'), timestamp: 't', state_column: 's' }] }, amoe_ratio: na, price_divergence: na }));
    expect(mapping.geofence.allowed_states).toBe('code');
  });
});

describe("the console's problems", () => {
  it('places each under its check with its text', () => {
    expect(placeProblems([
      'geofence (public.entries, state): column_not_textual',
      'amoe_ratio (public.users): table_locked',
      'price_divergence: tolerance_invalid',
      'amoe_ratio.thresholds out of band',
      'geofence: brand_new_code',
      'amoe_ratiox: nope',
      'mapping: no_check_mapped',
    ])).toEqual({
      geofence: ['state: the column is not text, so its values cannot be matched', 'brand new code'],
      amoe_ratio: ['public.users: the table holds credential or identity columns and is never read', 'thresholds out of band'],
      price_divergence: ['the tolerance is not valid'],
      general: ['amoe_ratiox: nope', TEXTS.atLeastOne],
    });
  });
});

describe('saving the mapping', () => {
  const mapping = { geofence: { table: 'public.entries' } };
  const refusal = (code) => Object.assign(new Error(code), { data: { refusal: code, detail: 'no' } });
  it.each([
    ['saved and read back', [{ link: { enabled: true } }, { valid: false, problems: ['geofence: x'], mapping }],
      { ok: true, checks: { valid: false, problems: ['geofence: x'], mapping }, link: { enabled: true } }],
    ['saved, but the results could not be read back', [{ link: null }, refusal('console_unreachable')], { ok: true, checks: null, link: null }],
    ['refused', [refusal('mapping_invalid')], { ok: false, error: { refusal: 'mapping_invalid', detail: 'no', problems: [] } }],
  ])('%s', async (_name, answers, want) => {
    const request = vi.fn(async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    });
    await expect(saveMapping(request, mapping)).resolves.toEqual(want);
  });
});
