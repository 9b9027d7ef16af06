// Whether a typed request deserves a planning pass before it goes to the building agent.
import { DRAFT_MARKER } from '../drafts/drafts.js';
import { hasSmallChangeWord, wordClasses } from './word-classes.js';

export const COMMAND_MAX = 20000;
export const DECIDED_HEADING = 'Decided before building:';
const NOT_TYPED_KINDS = new Set(['queued', 'reply', 'approval', 'restore', 'variant', 'pathway', 'drawer']);
const REPLIES = new Set([
  'yes', 'no', 'ok', 'okay', 'sure', 'thanks', 'thank you', 'go ahead', 'do it', 'continue', 'carry on',
  'looks good', 'approve', 'approved', 'stop', 'cancel', 'never mind', 'nevermind',
]);
const TRAILING = new Set(['.', '!', '?', ',']);

// Trailing full stops, exclamation and question marks, commas and white space, cut by a loop
// (a "[…]+$" pattern would be quadratic on long runs of them).
function withoutTrailingPunctuation(text) {
  let end = text.length;
  while (end > 0 && (TRAILING.has(text[end - 1]) || /\s/.test(text[end - 1]))) end--;
  return text.slice(0, end);
}

export function planningCheck(text, kind = 'typed') {
  const value = typeof text === 'string' ? text : '';
  if (value.trim() === '') return { needed: false, reason: 'empty' };
  if (kind !== 'typed') return { needed: false, reason: `not_typed:${NOT_TYPED_KINDS.has(kind) ? kind : 'other'}` };
  if (value.startsWith('Restore to before: ')) return { needed: false, reason: 'restore' };
  if (value.startsWith(DRAFT_MARKER)) return { needed: false, reason: 'reviewed_draft' };
  if (value.includes(`\n${DECIDED_HEADING}\n`)) return { needed: false, reason: 'already_planned' };
  if (value.length > COMMAND_MAX) return { needed: false, reason: 'too_long' };
  if (REPLIES.has(withoutTrailingPunctuation(value.toLowerCase()).trim())) {
    return { needed: false, reason: 'reply' };
  }
  const classes = wordClasses(value);
  if (classes.length > 0) return { needed: true, reason: 'word_class', classes };
  if (value.length <= 80 && hasSmallChangeWord(value)) return { needed: false, reason: 'small_change' };
  return { needed: true, reason: value.length <= 80 ? 'unsure' : 'long' };
}

// The text to send: the request, then the decided block when there are decisions.
export function withDecidedBlock(request, lines) {
  if (lines.length === 0) return request;
  return `${request}\n\n${DECIDED_HEADING}\n${lines.map((line) => `- ${line}`).join('\n')}`;
}

// A sent text as the conversation shows it: the request part and its decisions, when it ends
// with a well-formed decided block.
export function splitDecidedBlock(text) {
  const marker = `\n\n${DECIDED_HEADING}\n`;
  const at = text.lastIndexOf(marker);
  if (at < 0) return { request: text, decisions: [] };
  const lines = text.slice(at + marker.length).split('\n');
  const wellFormed = lines.every((line) => line.startsWith('- ') && line.slice(2).trim() !== '');
  return wellFormed ? { request: text.slice(0, at), decisions: lines.map((line) => line.slice(2)) } : { request: text, decisions: [] };
}
