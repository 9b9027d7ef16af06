// The "Before building" pass over a brief: its steps, answers, asking back, merging a new brief,
// and the decisions that travel with the request.
import { COMMAND_MAX, withDecidedBlock } from './planning-check.js';

export const BRIEF_LIMITS = Object.freeze({
  questions: 4, insights: 6, insightsAtRest: 3, summary: 200, question: 120, why: 160, assume: 120,
  optionsMin: 2, optionsMax: 10, ladderMin: 7, rungs: 12, optionExplain: 400, optionLabel: 40,
  optionEffect: 100, line: 140, detail: 600, act: 200, answer: 300, command: 20000, rounds: 3,
});

export const NOTES = Object.freeze({
  reading: 'Reading your request…',
  nothing: 'Planned: nothing to ask.',
  skipped: 'Built as typed, without the planning pass.',
  unreached: 'The planning pass did not answer: built without it.',
  lastRound: 'That was the last question back. Answer above, or build.',
  tooLong: 'That is too long to send. Shorten an answer.',
  notReady: 'Look over the last step first.',
  askUnanswered: 'That did not get an answer. What is above still stands.',
  sample: 'Sample data',
});
export const LAST_STEP_NOTE = 'Insights are for planning. Pathways still reviews what gets built.';
export const ANSWER_PLACEHOLDER = 'Answer in your own words, or ask back';

export const SOURCE_MARKS = { project: 'Your project', corpus: 'Source', similar: 'Similar apps', idea: 'Idea' };
const SOURCE_NOTES = { project: 'Project not fully read', corpus: 'Corpus not read', similar: 'Similar apps not read' };

const list = (value) => (Array.isArray(value) ? value : []);

// White space runs become one blank; trimmed; cut to `max`.
export const collapse = (text, max = Infinity) => String(text ?? '').split(/\s+/).filter(Boolean).join(' ').slice(0, max);

export const questionsOf = (brief) => list(brief?.questions).slice(0, BRIEF_LIMITS.questions);

export function insightsAtRest(brief) {
  const insights = list(brief?.insights);
  return [...insights.filter((i) => i.source !== 'idea'), ...insights.filter((i) => i.source === 'idea')].slice(
    0,
    BRIEF_LIMITS.insightsAtRest,
  );
}

export function passSteps(brief) {
  const questions = questionsOf(brief).map((q) => ({ kind: 'question', id: q.id }));
  const insights = insightsAtRest(brief).map((i) => ({ kind: 'insight', id: i.id }));
  if (questions.length === 1 && insights.length === 0) return questions;
  return [...questions, ...insights, { kind: 'ready' }];
}

export function openPass({ request, brief, sources, sample = false }) {
  return { request, brief, sources: sources ?? {}, answers: {}, accepted: [], declined: [], step: 0, round: 0, history: [], sample, arrived: [] };
}

export const currentStep = (pass) => passSteps(pass.brief)[pass.step] ?? null;

export function moveTo(pass, index) {
  const last = passSteps(pass.brief).length - 1;
  pass.step = Math.max(0, Math.min(last, index));
}

export function firstUnansweredStep(pass) {
  const steps = passSteps(pass.brief);
  const index = steps.findIndex((step) => step.kind === 'question' && !pass.answers[step.id]);
  return index < 0 ? steps.length - 1 : index;
}

function afterActingOn(pass, kind, id) {
  const step = currentStep(pass);
  if (step && step.kind === kind && step.id === id) moveTo(pass, pass.step + 1);
}

export function chooseOption(pass, questionId, optionId) {
  pass.answers[questionId] = { optionId };
  afterActingOn(pass, 'question', questionId);
}

export function skipQuestion(pass, questionId) {
  pass.answers[questionId] = 'skipped';
  afterActingOn(pass, 'question', questionId);
}

// A typed answer; gives false when nothing was stored.
export function typeAnswer(pass, questionId, text) {
  const answer = collapse(text, BRIEF_LIMITS.answer);
  if (answer === '') return false;
  pass.answers[questionId] = { text: answer };
  afterActingOn(pass, 'question', questionId);
  return true;
}

export function acceptInsight(pass, id) {
  const insight = list(pass.brief.insights).find((i) => i.id === id);
  if (!insight || typeof insight.act !== 'string' || insight.act === '') return;
  if (!pass.accepted.includes(id)) pass.accepted.push(id);
  pass.declined = pass.declined.filter((d) => d !== id);
  afterActingOn(pass, 'insight', id);
}

export function declineInsight(pass, id) {
  if (!pass.declined.includes(id)) pass.declined.push(id);
  pass.accepted = pass.accepted.filter((a) => a !== id);
  afterActingOn(pass, 'insight', id);
}

const ASK_BACK = new RegExp(
  '^(?:(?:show me|give me|any|some) )?(?:(?:something|anything|a|an|more|other|another|even) )?' +
    '(?:bolder|simpler|cheaper|wilder|smaller|bigger|stranger|easier|more creative|more inventive|different|' +
    'more options|other options|alternatives|alternative|ideas|idea)(?![\\p{L}\\p{N}])',
  'iu',
);

export const looksLikeAskBack = (text) => {
  const value = String(text ?? '').trim();
  return value.endsWith('?') || ASK_BACK.test(value);
};

function answerWords(question, answer) {
  if (answer === 'skipped' || !answer) return null;
  if (answer.text) return answer.text;
  const option = list(question.options).find((o) => o.id === answer.optionId);
  return option ? option.label : null;
}

// The two messages that ask the service back about the question on screen.
export function askBackMessages(pass, text) {
  const onScreen = currentStep(pass);
  const brief = pass.brief;
  const assistant = {
    summary: brief.summary,
    questions: questionsOf(brief).map((q) =>
      q.id === onScreen?.id
        ? { id: q.id, question: q.question, options: list(q.options).map(({ id, label, novelty }) => ({ id, label, novelty })) }
        : { id: q.id, question: q.question },
    ),
    insights: list(brief.insights).map(({ id, line }) => ({ id, line })),
  };
  const question = questionsOf(brief).find((q) => q.id === onScreen?.id) ?? { id: '', question: '' };
  let user = `About "${question.question}" (id ${question.id}): ${collapse(text, BRIEF_LIMITS.answer)}`;
  const answered = questionsOf(brief)
    .map((q) => [q, answerWords(q, pass.answers[q.id])])
    .filter(([, words]) => words);
  if (answered.length > 0) user += `\n\nAnswered so far:\n${answered.map(([q, words]) => `- ${q.question} ${words}`).join('\n')}`;
  return [
    { role: 'assistant', content: JSON.stringify(assistant) },
    { role: 'user', content: user },
  ];
}

function mergeOptions(oldOptions, newOptions) {
  const merged = [...oldOptions];
  const labels = new Set(merged.map((o) => String(o.label).toLowerCase()));
  const ids = new Set(merged.map((o) => o.id));
  const arrived = [];
  for (const option of newOptions) {
    if (merged.length >= BRIEF_LIMITS.rungs) break;
    const label = String(option.label).toLowerCase();
    if (labels.has(label)) continue;
    let id = option.id;
    for (let n = 2; ids.has(id); n++) id = `${option.id}-${n}`;
    merged.push({ ...option, id });
    labels.add(label);
    ids.add(id);
    arrived.push(id);
  }
  const novelty = (o) => (typeof o.novelty === 'number' ? o.novelty : Infinity);
  // Array.prototype.sort is stable: equals keep their earlier order.
  return { options: merged.sort((a, b) => novelty(a) - novelty(b)), arrived };
}

export function mergeBrief(pass, brief) {
  const oldQuestions = new Map(questionsOf(pass.brief).map((q) => [q.id, q]));
  const arrived = [];
  const questions = list(brief.questions).map((q) => {
    const old = oldQuestions.get(q.id);
    if (!old || old.question !== q.question || list(old.options).length === 0) return q;
    const merged = mergeOptions(list(old.options), list(q.options));
    arrived.push(...merged.arrived);
    return { ...q, options: merged.options };
  });
  const merged = { ...brief, questions };
  const answers = {};
  for (const [id, answer] of Object.entries(pass.answers)) {
    const before = oldQuestions.get(id);
    const now = questions.find((q) => q.id === id);
    if (!before || !now || before.question !== now.question) continue;
    if (answer.optionId !== undefined) {
      const was = list(before.options).find((o) => o.id === answer.optionId);
      const still = list(now.options).find((o) => o.id === answer.optionId);
      if (!was || !still || was.label !== still.label) continue;
    }
    answers[id] = answer;
  }
  const oldInsights = new Map(list(pass.brief.insights).map((i) => [i.id, i]));
  const newInsights = new Map(list(brief.insights).map((i) => [i.id, i]));
  pass.accepted = pass.accepted.filter((id) => newInsights.has(id) && newInsights.get(id).act === oldInsights.get(id)?.act);
  pass.declined = pass.declined.filter((id) => newInsights.has(id));
  pass.brief = merged;
  pass.answers = answers;
  pass.arrived = arrived;
  pass.round += 1;
  pass.step = firstUnansweredStep(pass);
}

// An option without an effect is named by its label alone.
const optionWords = (option) => {
  const effect = typeof option.effect === 'string' ? option.effect.trim() : '';
  return effect ? `${option.label} (${option.effect})` : String(option.label ?? '');
};

export function decisionLines(pass) {
  const lines = [];
  for (const question of questionsOf(pass.brief)) {
    const answer = pass.answers[question.id];
    const chosen = answer?.optionId !== undefined ? list(question.options).find((o) => o.id === answer.optionId) : null;
    let words;
    if (chosen) words = optionWords(chosen);
    else if (answer?.text) words = answer.text;
    else {
      const assumed = list(question.options).find((o) => o.id === question.assume_option);
      const guess = assumed ? optionWords(assumed) : question.assume;
      words = guess ? `${guess} (assumed)` : '';
    }
    const q = collapse(question.question);
    const a = collapse(words);
    if (q && a) lines.push(`${q} ${a}`);
  }
  for (const id of pass.accepted) {
    const insight = list(pass.brief.insights).find((i) => i.id === id);
    if (insight?.act) lines.push(insight.act);
  }
  return lines;
}

export function isReady(pass) {
  const steps = passSteps(pass.brief);
  if (currentStep(pass)?.kind === 'ready') return true;
  return steps.length === 1 && steps[0].kind === 'question' && Boolean(pass.answers[steps[0].id]);
}

const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// Gives { text, note } to send, or { note } alone when nothing may be sent yet.
export function buildFromPass(pass) {
  if (!isReady(pass)) return { note: NOTES.notReady };
  const text = withDecidedBlock(pass.request, decisionLines(pass));
  if (text.length > COMMAND_MAX) return { note: NOTES.tooLong };
  const asked = questionsOf(pass.brief).length;
  const used = pass.accepted.length;
  if (asked === 0 && used === 0) return { text, note: NOTES.nothing };
  const askedWords = asked === 0 ? 'Asked nothing' : `Asked ${count(asked, 'thing')}`;
  return { text, note: `${askedWords}, used ${count(used, 'insight')}.` };
}

export function sourceNotes(sources) {
  return Object.entries(SOURCE_NOTES)
    .filter(([key]) => sources?.[key] === 'unavailable')
    .map(([, note]) => note)
    .join(', ');
}

export function basisLine(basis) {
  if (!basis || typeof basis !== 'object') return '';
  const kind = basis.kind ?? basis.type;
  if (kind === 'citation') return basis.jurisdiction ? `${basis.citation} · ${basis.jurisdiction}` : String(basis.citation ?? '');
  if (kind === 'project') return String(basis.what ?? '');
  return typeof basis.n === 'number' ? `${basis.n} organisations` : '';
}
