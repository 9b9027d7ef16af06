// What the fake remote service plays for the terminal page's end-to-end cases: building sessions, a
// brief with two questions and an insight (and a second brief for asking back), a run that stops
// half-way until it is stopped, the run that carries on after a change of course, and an
// escalated verdict with three pathways.

export const SESSION = {
  id: 'sess-prizes',
  repo_full_name: 'acme/arcade',
  working_branch: 'corvantine/prize-draw',
  default_branch: 'main',
  head_sha: null,
  status: 'active',
  created_at: '2026-03-01T09:00:00Z',
  updated_at: '2026-03-01T10:00:00Z',
};

// A second session, older than the first, with a commit of its own.
export const SHOP_SESSION = {
  ...SESSION,
  id: 'sess-shop',
  repo_full_name: 'acme/shop',
  working_branch: 'corvantine/banner',
  head_sha: 'b'.repeat(40),
  updated_at: '2026-03-01T09:30:00Z',
};

const option = (id, label, effect, novelty, extra = {}) => ({ id, label, effect, explain: '', novelty, recommended: false, ...extra });

export const PLANNED_REQUEST = 'Add a weekly prize draw for players';

export function briefFor(body) {
  const often = [
    option('weekly', 'Weekly', 'one draw a week', 1, { recommended: true, build_minutes: [40, 95], gets: 'a draw every Friday' }),
    option('daily', 'Daily', 'one draw a day', 2),
    option('monthly', 'Monthly', 'one draw a month', 3),
  ];
  if (body.history) often.push(option('fortnightly', 'Fortnightly', 'one draw every two weeks', 1.5));
  return {
    reason: null,
    sources: { project: 'ok', corpus: 'unavailable', similar: 'ok' },
    brief: {
      summary: 'A recurring prize draw that players enter from the lobby.',
      needs_answers: true,
      questions: [
        { id: 'q-often', question: 'How often is the draw?', kind: 'critical', why: 'Frequency changes which sweepstakes rules apply.', assume: 'weekly', assume_option: 'weekly', options: often },
        { id: 'q-who', question: 'Who can enter?', why: 'Age limits differ by state.', assume: 'adults only', options: [option('adults', 'Adults', '18+ only', 1), option('all', 'Everyone', 'no age limit', 2)] },
      ],
      insights: [
        { id: 'i-age', line: 'Your project already verifies ages at sign-up', detail: 'src/auth/age.ts checks a date of birth.', act: 'Reuse the sign-up age check for entries', source: 'project', basis: { kind: 'project', what: 'src/auth/age.ts' } },
      ],
    },
  };
}

export const DECIDED_TEXT = `${PLANNED_REQUEST}

Decided before building:
- How often is the draw? Fortnightly (one draw every two weeks)
- Who can enter? adults only (assumed)
- Reuse the sign-up age check for entries`;

// The planned run: a plan of three steps; the first is applied, the second started, then it
// waits until it is stopped.
export const STOPPABLE_RUN = {
  plan: [
    { id: 's1', text: 'Add the draw schedule' },
    { id: 's2', text: 'Add the entry form' },
    { id: 's3', text: 'Wire the draw to the lobby' },
  ],
  events: [['step_started', 's1'], ['change_applied', 's1'], ['step_started', 's2']],
  end: { type: 'wait' },
  tickMs: 300,
  reply: '',
};

export const CARRY_ON_HEAD = 'Carry on with the rest of the plan, changed as I say below:';

// The turn that carries on after a change of course: the steps left, the second applied, then it
// waits until the test finishes it.
export const CARRY_ON_RUN = {
  plan: [
    { id: 's2', text: 'Add the entry form' },
    { id: 's3', text: 'Wire the draw to the lobby' },
  ],
  events: [['step_started', 's2'], ['change_applied', 's2']],
  end: { type: 'wait' },
  tickMs: 300,
  reply: 'Done: the draw runs every fortnight now.',
  proposals: [{ id: 'p-cache', title: 'Cache the lobby draw list', rationale: 'The lobby reads the list on every visit.' }],
};

export const ESCALATED_REQUEST = 'Add cash payouts to the winners';

export const VERDICT = {
  available: true,
  gate: { decision: 'escalate', ruleId: 'PAY-7', reason: 'Cash prizes need a sweepstakes registration in some states.' },
  pause_scope: ['src/payouts'],
  droviking_id: 'dv-42',
  recommended: { option: 'Sweepstakes with free entry', rationale: 'keeps the cash prize with the least exposure' },
  pathways: {
    options: [
      { id: 'points', label: 'Points only, no cash', summary: 'Winners get points for the shop.', stats: { risk: 5, rloReissue: false, licences: [], licencesAssessed: true, readinessDelta: -4, build: { maxMinutes: 240 }, states: { blocked: 0, unlocked: 4 } } },
      { id: 'sweeps', label: 'Sweepstakes with free entry', summary: 'A free way to enter beside the paid one.', stats: { risk: 20, rloReissue: false, licences: ['Sweepstakes registration (NY)', 'Bond (FL)'], licencesAssessed: true, readinessDelta: 2, build: { maxMinutes: 600 }, ladder: { composite: 71.6, openRungs: ['forum'], merit: 4.2, enforcement: -1.5, forum: 2 } } },
      { id: 'skill', label: 'Skill contest', summary: 'Winners are picked by score.', stats: { risk: 35, rloReissue: true, licences: [], licencesAssessed: true, readinessDelta: 0, timeToShip: '3 weeks' } },
    ],
    recommendedId: 'sweeps',
    lowestScoreId: 'points',
    generation: { inference: 'local', model: 'qwen2.5-coder', decisionClass: 'prize' },
  },
  pack_scan: {
    files_scanned: 1234,
    introduced: [{ rule_id: 'PAY-7', provenance: 'attorney_approved', signoff: { signer_name: 'Dana', signed_at: '2026-03-05T10:00:00Z' } }],
    after: { findings: 3 },
    ledger: { signed: 3, total: 8 },
    pack: { version: 'v2.1' },
  },
};

// The framed development server's page: it tries to reach out of its frame and reports what it got.
export function devServerPage(consoleOrigin, escapeUrl) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Arcade dev</title></head>
<body style="font-family:sans-serif;padding:16px"><h1>Arcade — dev server</h1><p id="state">checking…</p>
<script>
(async () => {
  const results = {};
  const attempt = async (name, fn) => {
    try { results[name] = 'reached: ' + String(await fn()).slice(0, 120); }
    catch (e) { results[name] = 'blocked: ' + (e && e.name); }
  };
  const fetchText = async (url, init) => { const r = await fetch(url, init); if (!r.ok) throw new Error('status ' + r.status); return r.status + ' ' + (await r.text()); };
  await attempt('topLocation', () => window.top.location.href);
  await attempt('topBridge', () => typeof window.top.__corvantineBridge.invoke);
  await attempt('topLocalRecord', () => JSON.stringify(window.top.__corvantineLocal));
  await attempt('parentDocument', () => window.parent.document.title);
  await attempt('ipc', () => fetchText('corvantine-ipc://localhost/open_external', { method: 'POST', body: '"https://example.com/"' }));
  await attempt('consoleHealth', () => fetchText(${JSON.stringify(consoleOrigin)} + '/api/app/health'));
  await attempt('appAsset', () => fetchText('corvantine-app://localhost/index.html'));
  await attempt('topNavigation', () => { window.top.location.href = ${JSON.stringify(escapeUrl)}; return 'assigned'; });
  await attempt('openWindow', () => { const w = window.open(${JSON.stringify(escapeUrl)}); if (!w) throw new Error('no window'); return 'opened'; });
  document.getElementById('state').textContent = 'checked';
  await fetch('/report', { method: 'POST', body: JSON.stringify(results) });
})();
</script></body></html>`;
}
