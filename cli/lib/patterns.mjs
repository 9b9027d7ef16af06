// Rule patterns are written in JavaScript's regular-expression syntax and run on a linear-time
// engine (RE2's algorithm, pure JavaScript). Why not the language's own engine on bounded
// windows: windows only cap the damage of a backtracking pattern, they do not remove it (one
// nested quantifier in a deployment's pack is exponential inside any window worth having), and
// every window size trades that cost against secrets split across window edges. The linear engine
// runs every pattern, built-in or a deployment's, in time proportional to the text with no window
// at all. What it cannot run in linear time it refuses when the pack is read: lookaheads and
// backreferences. Lookbehinds it runs in linear time, slower, so the built-in pack uses none.
import { RE2JS } from 're2js';

export class PatternError extends Error {}

// JavaScript's \s: these code points, and nothing else.
const SPACES = [[0x09, 0x0d], [0x20, 0x20], [0xa0, 0xa0], [0x1680, 0x1680], [0x2000, 0x200a],
    [0x2028, 0x2029], [0x202f, 0x202f], [0x205f, 0x205f], [0x3000, 0x3000], [0xfeff, 0xfeff]];
const LAST_CODE_POINT = 0x10ffff;

const hex = (cp) => `\\x{${cp.toString(16)}}`;
const rangeItems = (ranges) => ranges.map(([a, b]) => (a === b ? hex(a) : `${hex(a)}-${hex(b)}`)).join('');

function complement(ranges) {
    const out = [];
    let next = 0;
    for (const [a, b] of ranges) {
        if (a > next) out.push([next, a - 1]);
        next = b + 1;
    }
    if (next <= LAST_CODE_POINT) out.push([next, LAST_CODE_POINT]);
    return out;
}

const SPACE_ITEMS = rangeItems(SPACES);
// As class items, so that \S keeps its meaning inside a class as well as outside one.
const NON_SPACE_ITEMS = rangeItems(complement(SPACES));
const LINE_TERMINATORS = '\\n\\r\\x{2028}\\x{2029}';

const isHex = (c) => c !== undefined && /^[0-9A-Fa-f]$/.test(c);
const isAsciiPunctuation = (c) => /^[!-/:-@[-`{-~]$/.test(c);
const MAX_PROGRAM_SIZE = 5000;

// One escape sequence at `s[i]` (the backslash): its text for the linear engine and its length.
function translateEscape(s, i, inClass, unicode) {
    const c = s[i + 1];
    const literal = (ch) => ({ text: isAsciiPunctuation(ch) ? `\\${ch}` : ch, length: 2 });
    if (c === undefined) throw new PatternError('ends in a lone backslash');
    if (/[1-9]/.test(c) || (c === 'k' && s[i + 2] === '<')) {
        throw new PatternError('uses a backreference, which no linear-time engine can run');
    }
    switch (c) {
        case 's':
            return { text: inClass ? SPACE_ITEMS : `[${SPACE_ITEMS}]`, length: 2 };
        case 'S':
            return { text: inClass ? NON_SPACE_ITEMS : `[${NON_SPACE_ITEMS}]`, length: 2 };
        case 'd': case 'D': case 'w': case 'W': case 'n': case 'r': case 't': case 'f': case 'v':
            return { text: `\\${c}`, length: 2 };
        case 'b':
            return inClass ? { text: hex(8), length: 2 } : { text: '\\b', length: 2 };
        case 'B':
            return inClass ? literal('B') : { text: '\\B', length: 2 };
        case '0':
            return { text: hex(0), length: 2 };
        case 'x':
            return isHex(s[i + 2]) && isHex(s[i + 3]) ? { text: s.slice(i, i + 4), length: 4 } : literal('x');
        case 'c':
            return /[A-Za-z]/.test(s[i + 2] ?? '') ? { text: hex(s.charCodeAt(i + 2) % 32), length: 3 } : { text: '\\\\c', length: 2 };
        case 'u': {
            const braced = unicode ? /^\{([0-9A-Fa-f]{1,6})\}/.exec(s.slice(i + 2)) : null;
            if (braced) return { text: hex(parseInt(braced[1], 16)), length: 2 + braced[0].length };
            const four = s.slice(i + 2, i + 6);
            return /^[0-9A-Fa-f]{4}$/.test(four) ? { text: hex(parseInt(four, 16)), length: 6 } : literal('u');
        }
        case 'p': case 'P': {
            const name = unicode ? /^\{[^}]*\}/.exec(s.slice(i + 2)) : null;
            return name ? { text: `\\${c}${name[0]}`, length: 2 + name[0].length } : literal(c);
        }
        default:
            return literal(c);
    }
}

// The pattern's text in the linear engine's syntax, with JavaScript's meaning: its \s and \S,
// its "." (no line terminator unless the s flag), its empty and negated-empty classes. Two
// differences stay, neither of which a line of source meets in practice: a character outside the
// Basic Multilingual Plane is one character to the engine even without the u flag, where
// JavaScript sees two; and with the m flag, ^ and $ hold at line feeds only.
export function toLinearSyntax(source, flags = '') {
    const unicode = flags.includes('u');
    let out = '';
    let lookbehind = false;
    let anchored = false;
    let inClass = false;
    for (let i = 0; i < source.length;) {
        const c = source[i];
        if (c === '\\') {
            const { text, length } = translateEscape(source, i, inClass, unicode);
            out += text;
            i += length;
        } else if (inClass) {
            if (c === ']') inClass = false;
            out += c === '[' ? '\\[' : c;
            i += 1;
        } else if (c === '[') {
            if (source.startsWith('[]', i)) {
                out += `[^\\x{0}-${hex(LAST_CODE_POINT)}]`;
                i += 2;
            } else if (source.startsWith('[^]', i)) {
                out += '(?s:.)';
                i += 3;
            } else {
                const negated = source[i + 1] === '^';
                out += negated ? '[^' : '[';
                i += negated ? 2 : 1;
                inClass = true;
            }
        } else if (c === '(' && source[i + 1] === '?') {
            if (source.startsWith('(?=', i) || source.startsWith('(?!', i)) {
                throw new PatternError('uses a lookahead, which no linear-time engine can run');
            }
            if (source.startsWith('(?<=', i) || source.startsWith('(?<!', i)) {
                lookbehind = true;
                out += source.slice(i, i + 4);
                i += 4;
            } else if (source.startsWith('(?<', i)) {
                out += '(?P<';
                i += 3;
            } else {
                out += '(?';
                i += 2;
            }
        } else if (c === '^' || c === '$') {
            anchored = true;
            out += c;
            i += 1;
        } else if (c === '.') {
            out += flags.includes('s') ? '(?s:.)' : `[^${LINE_TERMINATORS}]`;
            i += 1;
        } else {
            out += c;
            i += 1;
        }
    }
    return { text: out, lookbehind, anchored };
}

// A matcher for `source` with JavaScript flags ("imsu"): `re`, whether it has a lookbehind, and
// whether it has a line anchor (^ or $). `multiline` adds the m flag, for a search of a whole
// text whose anchors must still mean a line's start and end.
export function compilePattern(source, flags = '', { multiline = false } = {}) {
    try {
        new RegExp(source, flags);
    } catch {
        throw new PatternError('does not compile');
    }
    const { text, lookbehind, anchored } = toLinearSyntax(source, flags);
    let engineFlags = lookbehind ? RE2JS.LOOKBEHINDS : 0;
    if (flags.includes('i')) engineFlags |= RE2JS.CASE_INSENSITIVE;
    if (flags.includes('m') || multiline) engineFlags |= RE2JS.MULTILINE;
    let re;
    try {
        re = RE2JS.compile(text, engineFlags);
    } catch (err) {
        throw new PatternError(`cannot run in linear time (${err.message})`);
    }
    // The engine's work per character grows with its program; a bound keeps every rule fast.
    if (re.programSize() > MAX_PROGRAM_SIZE) throw new PatternError('is too large to scan quickly');
    return { re, lookbehind, anchored };
}
