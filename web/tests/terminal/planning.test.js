import { describe, expect, it, vi } from 'vitest';
import { planningCheck, splitDecidedBlock, withDecidedBlock } from '@/pages/terminal/planning/planning-check.js';
import { buildTime, optionFacts, visibleOptions } from '@/pages/terminal/planning/planning-options.js';
import {
  NOTES, acceptInsight, askBackMessages, basisLine, buildFromPass, chooseOption, currentStep, declineInsight,
  looksLikeAskBack, mergeBrief, openPass, passSteps, skipQuestion, sourceNotes, typeAnswer,
} from '@/pages/terminal/planning/planning-pass.js';
import { BRIEF_TIMEOUT_MS, createPlanner, requestBrief } from '@/pages/terminal/planning/planning-flow.js';
import { serializeDraft } from '@/pages/terminal/drafts/drafts.js';
import { wordClasses } from '@/pages/terminal/planning/word-classes.js';

describe('planning check', () => {
  const draft = serializeDraft({ version: 1, tool: 'write_file', path: 'a', beforeSha: null, content: '' }).text;
  it.each([
    ['   ', 'typed', false, 'empty'],
    ['Add a prize', 'queued', false, 'not_typed:queued'],
    ['Add a prize', 'whatever', false, 'not_typed:other'],
    ['Restore to before: abc', 'typed', false, 'restore'],
    [draft, 'typed', false, 'reviewed_draft'],
    ['Add a prize\nDecided before building:\n- x', 'typed', false, 'already_planned'],
    ['x'.repeat(20001), 'typed', false, 'too_long'],
    ['ok!', 'typed', false, 'reply'],
    ['Thank you. ', 'typed', false, 'reply'],
    ['  Never mind?!,', 'typed', false, 'reply'],
    ['Change the button colour', 'typed', false, 'small_change'],
    ['Add a weekly prize draw', 'typed', true, 'word_class'],
    ['a'.repeat(50), 'typed', true, 'unsure'],
    [`${'word '.repeat(18)}`, 'typed', true, 'long'],
  ])('%j (%s)', (text, kind, needed, reason) => {
    expect(planningCheck(text, kind)).toMatchObject({ needed, reason });
  });

  it.each([
    ['Add a weekly prize draw', ['prize']],
    ['Only for US-CA users', ['place']],
    ['only for us-ca users', []],
    ['18+ only', ['age']],
    ['ages 118 and up', ['age']],
    ['Players cash  -  out their winnings', ['money', 'prize']],
    ['Add a paywall', []],
    ['payments and signing up', ['money']],
    ['Add sign-ups and a new   game mode', ['signup', 'feature']],
    ['Betting on 21 teams in Paris', ['prize', 'age']],
  ])('word classes of %j', (text, classes) => {
    expect(wordClasses(text)).toEqual(classes);
  });

  it('appends and reads back the decided block', () => {
    const text = withDecidedBlock('Add a draw', ['Who? Adults', 'Cap entries']);
    expect(text).toBe('Add a draw\n\nDecided before building:\n- Who? Adults\n- Cap entries');
    expect(splitDecidedBlock(text)).toEqual({ request: 'Add a draw', decisions: ['Who? Adults', 'Cap entries'] });
    expect(splitDecidedBlock('Add\n\nDecided before building:\n- ok\n-  ')).toEqual({ request: 'Add\n\nDecided before building:\n- ok\n-  ', decisions: [] });
    expect(withDecidedBlock('Add', [])).toBe('Add');
  });
});

const option = (id, label, over = {}) => ({ id, label, effect: `${label} effect`, novelty: 1, ...over });
const brief = (over = {}) => ({
  summary: 'A prize draw',
  needs_answers: true,
  questions: [
    { id: 'q1', question: 'How often?', assume: 'weekly', assume_option: 'weekly', options: [option('weekly', 'Weekly', { effect: 'one draw a week' }), option('daily', 'Daily')] },
    { id: 'q2', question: 'Who can enter?', assume: 'adults', options: [option('adults', 'Adults'), option('all', 'Everyone')] },
  ],
  insights: [
    { id: 'i-idea', line: 'Try streaks', act: 'Add streaks', source: 'idea' },
    { id: 'i-proj', line: 'You have KYC', act: 'Reuse KYC', source: 'project' },
    { id: 'i-ack', line: 'Note only', source: 'corpus' },
  ],
  ...over,
});

describe('planning pass', () => {
  it('steps through questions, insights at rest (non-ideas first) and ready', () => {
    expect(passSteps(brief()).map((s) => s.id ?? s.kind)).toEqual(['q1', 'q2', 'i-proj', 'i-ack', 'i-idea', 'ready']);
    expect(passSteps(brief({ questions: [brief().questions[0]], insights: [] }))).toEqual([{ kind: 'question', id: 'q1' }]);
  });

  it('answers, skips, acts on insights and builds the decided block', () => {
    const pass = openPass({ request: 'Add a weekly prize draw', brief: brief() });
    expect(buildFromPass(pass)).toEqual({ note: NOTES.notReady });
    chooseOption(pass, 'q1', 'daily');
    expect(currentStep(pass)).toEqual({ kind: 'question', id: 'q2' });
    expect(typeAnswer(pass, 'q2', '   ')).toBe(false);
    typeAnswer(pass, 'q2', '  adults   in\n the EU ');
    acceptInsight(pass, 'i-ack');
    expect(currentStep(pass).id).toBe('i-proj');
    acceptInsight(pass, 'i-proj');
    declineInsight(pass, 'i-ack');
    acceptInsight(pass, 'i-idea');
    declineInsight(pass, 'i-idea');
    expect(currentStep(pass).kind).toBe('ready');
    expect(buildFromPass(pass)).toEqual({
      text: 'Add a weekly prize draw\n\nDecided before building:\n- How often? Daily (Daily effect)\n- Who can enter? adults in the EU\n- Reuse KYC',
      note: 'Asked 2 things, used 1 insight.',
    });
  });

  it('names an option without an effect by its label alone', () => {
    const bare = brief({
      insights: [],
      questions: [
        { id: 'q1', question: 'How often?', assume_option: 'weekly', options: [option('weekly', 'Weekly', { effect: undefined }), option('daily', 'Daily', { effect: '  ' })] },
        { id: 'q2', question: 'Who?', options: [option('adults', 'Adults', { effect: null })] },
      ],
    });
    const pass = openPass({ request: 'R', brief: bare });
    skipQuestion(pass, 'q1');
    chooseOption(pass, 'q2', 'adults');
    expect(buildFromPass(pass).text).toBe('R\n\nDecided before building:\n- How often? Weekly (assumed)\n- Who? Adults');
    const chosen = openPass({ request: 'R', brief: bare });
    chooseOption(chosen, 'q1', 'daily');
    skipQuestion(chosen, 'q2');
    expect(buildFromPass(chosen).text).toBe('R\n\nDecided before building:\n- How often? Daily');
  });

  it('writes assumed answers for skipped questions', () => {
    const pass = openPass({ request: 'R', brief: brief({ insights: [] }) });
    skipQuestion(pass, 'q1');
    skipQuestion(pass, 'q2');
    expect(buildFromPass(pass).text).toBe(
      'R\n\nDecided before building:\n- How often? Weekly (one draw a week) (assumed)\n- Who can enter? adults (assumed)',
    );
  });

  it('is ready after answering a single question and refuses a text that is too long', () => {
    const single = brief({ questions: [brief().questions[0]], insights: [] });
    const pass = openPass({ request: 'R', brief: single });
    typeAnswer(pass, 'q1', 'Monthly');
    expect(buildFromPass(pass)).toEqual({ text: 'R\n\nDecided before building:\n- How often? Monthly', note: 'Asked 1 thing, used 0 insights.' });
    const long = openPass({ request: 'x'.repeat(19990), brief: single });
    typeAnswer(long, 'q1', 'Monthly');
    expect(buildFromPass(long)).toEqual({ note: NOTES.tooLong });
  });

  it.each([
    ['more options?', true],
    ['Show me something bolder', true],
    ['any other ideas', true],
    ['cheaper', true],
    ['Something different please', true],
    ['Ideally weekly', false],
    ['Weekly', false],
  ])('ask back for %j: %s', (text, asks) => {
    expect(looksLikeAskBack(text)).toBe(asks);
  });

  it('asks back with the brief and the answers so far', () => {
    const pass = openPass({ request: 'R', brief: brief() });
    chooseOption(pass, 'q1', 'weekly');
    const [assistant, user] = askBackMessages(pass, '  bolder   ones? ');
    expect(JSON.parse(assistant.content)).toEqual({
      summary: 'A prize draw',
      questions: [
        { id: 'q1', question: 'How often?' },
        { id: 'q2', question: 'Who can enter?', options: [{ id: 'adults', label: 'Adults', novelty: 1 }, { id: 'all', label: 'Everyone', novelty: 1 }] },
      ],
      insights: [{ id: 'i-idea', line: 'Try streaks' }, { id: 'i-proj', line: 'You have KYC' }, { id: 'i-ack', line: 'Note only' }],
    });
    expect(user).toEqual({ role: 'user', content: 'About "Who can enter?" (id q2): bolder ones?\n\nAnswered so far:\n- How often? Weekly' });
  });

  it('merges a new brief: no duplicate labels, taken ids renamed, ordered by novelty, answers kept when unchanged', () => {
    const pass = openPass({ request: 'R', brief: brief() });
    chooseOption(pass, 'q1', 'daily');
    chooseOption(pass, 'q2', 'all');
    acceptInsight(pass, 'i-proj');
    const next = brief({
      questions: [
        { ...brief().questions[0], options: [option('weekly', 'WEEKLY'), option('daily', 'Hourly', { novelty: 0 }), option('monthly', 'Monthly', { novelty: 2 })] },
        { id: 'q2', question: 'Who may enter?', options: [option('adults', 'Adults')] },
      ],
      insights: [{ id: 'i-proj', line: 'KYC', act: 'Reuse KYC differently', source: 'project' }],
    });
    mergeBrief(pass, next);
    expect(pass.brief.questions[0].options.map((o) => o.id)).toEqual(['daily-2', 'weekly', 'daily', 'monthly']);
    expect(pass.arrived).toEqual(['daily-2', 'monthly']);
    expect(pass.answers).toEqual({ q1: { optionId: 'daily' } });
    expect(pass.accepted).toEqual([]);
    expect(pass.round).toBe(1);
    expect(currentStep(pass)).toEqual({ kind: 'question', id: 'q2' });
  });
});

describe('option rows', () => {
  const many = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => option(id, id.toUpperCase()));
  it.each([
    [{}, 'a', ['a', 'b', 'c']],
    [{}, 'c', ['c', 'd', 'e']],
    [{}, 'f', ['d', 'e', 'f']],
    [{ chosenId: 'a', arrived: ['f'] }, 'c', ['a', 'c', 'd', 'e', 'f']],
    [{ showAll: true }, 'c', ['a', 'b', 'c', 'd', 'e', 'f']],
  ])('window %#', (opts, recommended, ids) => {
    const options = many.map((o) => ({ ...o, recommended: o.id === recommended }));
    expect(visibleOptions(options, opts).map((o) => o.id)).toEqual(ids);
  });

  it.each([
    [[40, 95], 'about 40 min–1.5 h'],
    [[10, 12], 'about 10 min'],
    [[61, 89], 'about 1–1.5 h'],
    [[1, 2], 'about 5 min'],
    [[20, 30], 'about 20–30 min'],
    [[0, 5], ''],
    [[5, 1441], ''],
    [[9, 3], ''],
    [[1.5, 3], ''],
  ])('build time %j', (range, text) => {
    expect(buildTime(range)).toBe(text);
  });

  it('states the facts of an option', () => {
    expect(optionFacts({ label: 'Weekly prize', effect: 'paid entry', explain: 'for adults', build_minutes: [30, 30], gets: 'a weekly draw' })).toBe(
      'Builds in about 30 min. Pathways will look at: payments, prizes, entries, age checks. Players get: a weekly draw.',
    );
    expect(optionFacts({ label: 'Plain' })).toBe('');
  });

  it('writes basis lines and source notes', () => {
    expect(basisLine({ kind: 'citation', citation: '15 USC 1', jurisdiction: 'US' })).toBe('15 USC 1 · US');
    expect(basisLine({ kind: 'project', what: 'src/kyc.ts' })).toBe('src/kyc.ts');
    expect(basisLine({ kind: 'similar', n: 12 })).toBe('12 organisations');
    expect(sourceNotes({ project: 'unavailable', corpus: 'ok', similar: 'unavailable' })).toBe('Project not fully read, Similar apps not read');
  });
});

describe('planning flow', () => {
  const setup = (answers, session = 's1') => {
    const state = { pass: null, fetching: false, note: null };
    const calls = [];
    const request = vi.fn(async (path, options) => {
      calls.push(options.body);
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return typeof next === 'function' ? next() : next;
    });
    let current = session;
    const planner = createPlanner({ request, state, sessionId: () => current });
    return { state, calls, planner, request, setSession: (s) => { current = s; } };
  };

  it.each([
    ['no answer', [new Error('down')], { send: 'Add a prize', note: NOTES.unreached }],
    ['unreadable', [{ reason: 'unreadable' }], { send: 'Add a prize', note: NOTES.unreached }],
    ['usage exhausted', [{ reason: 'usage_exhausted', refusal: 'No planning left this month.' }], { send: 'Add a prize', note: 'No planning left this month.' }],
    ['not needed', [{ reason: 'not_needed' }], { send: 'Add a prize', note: null }],
    ['nothing to ask', [{ brief: { needs_answers: false, questions: [], insights: [{ id: 'i', source: 'x' }].slice(1) } }], { send: 'Add a prize', note: NOTES.nothing }],
    ['a brief to answer', [{ brief: brief() }], {}],
  ])('sending with %s', async (_, answers, outcome) => {
    const { planner, state, calls } = setup(answers);
    expect(await planner.submit('Add a prize')).toEqual(outcome);
    expect(calls).toEqual([{ terminalSessionId: 's1', request: 'Add a prize' }]);
    expect(state.pass !== null).toBe(outcome.send === undefined);
  });

  it('sends small changes and sessionless requests at once, and skips on request', async () => {
    const { planner, request } = setup([]);
    expect(await planner.submit('ok')).toEqual({ send: 'ok', note: null });
    expect(await planner.submit('Add a prize', { skip: true })).toEqual({ send: 'Add a prize', note: NOTES.skipped });
    const sessionless = setup([], null);
    expect(await sessionless.planner.submit('Add a prize')).toEqual({ send: 'Add a prize', note: null });
    expect(request).not.toHaveBeenCalled();
  });

  it('drops a brief that arrives after the session changed', async () => {
    const ctx = setup([() => { ctx.setSession('s2'); return { brief: brief() }; }]);
    expect(await ctx.planner.submit('Add a prize')).toEqual({});
    expect(ctx.state.pass).toBeNull();
  });

  it('puts a closed pass aside and reopens it for the same request in the same session', async () => {
    const { planner, state, request } = setup([{ brief: brief() }]);
    await planner.submit('Add a prize');
    chooseOption(state.pass, 'q1', 'weekly');
    planner.close();
    expect(state.pass).toBeNull();
    await planner.submit('Add a prize');
    expect(currentStep(state.pass)).toEqual({ kind: 'question', id: 'q2' });
    expect(request).toHaveBeenCalledTimes(1);
    expect(planner.buildAsTyped()).toEqual({ send: 'Add a prize', note: NOTES.skipped });
  });

  it('asks back up to three rounds, then answers with the last-round note and sends nothing', async () => {
    const { planner, state, calls } = setup([{ brief: brief() }, { brief: brief() }, {}, { brief: brief() }, { brief: brief() }]);
    await planner.submit('Add a prize');
    await planner.answerTyped('q1', 'other options');
    expect([state.pass.round, state.note]).toEqual([1, null]);
    await planner.answerTyped('q1', 'anything cheaper?');
    expect([state.pass.round, state.note]).toEqual([1, NOTES.askUnanswered]);
    await planner.answerTyped('q1', 'bolder');
    await planner.answerTyped('q1', 'wilder');
    expect([state.pass.round, state.note]).toEqual([3, NOTES.lastRound]);
    const sent = calls.length;
    await planner.answerTyped('q1', 'more ideas?');
    expect(calls.length).toBe(sent);
    expect(state.note).toBe(NOTES.lastRound);
    expect(calls[1].history.map((m) => m.role)).toEqual(['assistant', 'user']);
    await planner.answerTyped('q1', 'Fortnightly');
    expect(state.pass.answers.q1).toEqual({ text: 'Fortnightly' });
  });

  it('aborts the brief request after the time limit', async () => {
    vi.useFakeTimers();
    try {
      let signal;
      const request = (_, options) => new Promise((_resolve, reject) => {
        signal = options.signal;
        signal.addEventListener('abort', () => reject(new Error('aborted')));
      });
      const answer = requestBrief(request, {});
      await vi.advanceTimersByTimeAsync(BRIEF_TIMEOUT_MS - 1);
      expect(signal.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(signal.aborted).toBe(true);
      expect(await answer).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
