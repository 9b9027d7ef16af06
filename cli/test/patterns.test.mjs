// Rule patterns keep JavaScript's meaning on the linear-time engine, refuse what it cannot run
// in linear time, and stay linear on the inputs that make a backtracking engine give up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { compilePattern } from '../lib/patterns.mjs';

// [pattern, flags, line, whether it matches]: JavaScript's own engine must agree on each.
const MEANINGS = [
    ['a\\sb', '', 'a\u00a0b', true],
    ['a\\sb', '', 'a\u3000b', true],
    ['a\\sb', '', 'a\ufeffb', true],
    ['a\\sb', '', 'a\u200bb', false],
    ['a\\Sb', '', 'a\u2003b', false],
    ['a\\Sb', '', 'a-b', true],
    ['a[\\S]b', '', 'a\u202fb', false],
    ['a[^\\S]b', '', 'a\u205fb', true],
    ['a[\\s\\S]b', '', 'a\nb', true],
    ['a.b', '', 'a\u2028b', false],
    ['a.b', '', 'a\rb', false],
    ['a.b', 's', 'a\nb', true],
    ['a.b', 'u', 'a\u{1F600}b', true],
    ['a[]b', '', 'ab', false],
    ['a[^]b', '', 'a\nb', true],
    ['a[\\b]b', '', 'a\bb', true],
    ['\\bword\\b', '', 'a word here', true],
    ['\\bword\\b', '', 'swordfish', false],
    ['\\u0041\\x42', '', 'AB', true],
    ['\\u{1F600}', 'u', '\u{1F600}', true],
    ['\\cJ', '', '\n', true],
    ['(?<v>x)\\.', '', 'x.', true],
    ['(?<=\\$)\\d+', '', 'cost $12', true],
    ['(?<!\\$)\\b\\d+', '', '$12', false],
    ['\\e\\/\\-', '', 'e/-', true],
    ['[[a]', '', '[', true],
    ['^ab$', '', 'ab', true],
    ['^ab$', '', 'xab', false],
    ['x{', '', 'x{', true],
    ['colou?r', 'i', 'COLOR', true],
    ['\\p{Lu}\\p{Ll}+', 'u', 'Passwort', true],
];

test('patterns mean on the linear engine what they mean in JavaScript', () => {
    for (const [pattern, flags, line, expected] of MEANINGS) {
        const what = `/${pattern}/${flags} on ${JSON.stringify(line)}`;
        assert.equal(new RegExp(pattern, flags).test(line), expected, `JavaScript: ${what}`);
        assert.equal(compilePattern(pattern, flags).re.test(line), expected, what);
    }
});

test('what cannot run in linear time is refused with the reason', () => {
    const cases = [
        ['a(?=b)', 'lookahead'],
        ['a(?!b)', 'lookahead'],
        ['(a)\\1', 'backreference'],
        ['(?<n>a)\\k<n>', 'backreference'],
        ['a{2000}', 'cannot run in linear time'],
        ['a{1000}b{1000}c{1000}d{1000}e{1000}f{1000}', 'too large'],
        ['(', 'does not compile'],
    ];
    for (const [pattern, reason] of cases) assert.throws(() => compilePattern(pattern, ''), new RegExp(reason), pattern);
});

test('patterns that backtrack without end in JavaScript stay linear', () => {
    // Each takes JavaScript's engine longer than any test could wait on inputs a tenth this size.
    const cases = [
        ['(a+)+$', 'a'.repeat(100_000) + '!'],
        ['(a|a)*b', 'a'.repeat(100_000)],
        ['(\\w+\\s?)+$', 'word '.repeat(20_000) + '!'],
        ['^(\\d+)*x', '1'.repeat(100_000)],
    ];
    for (const [pattern, line] of cases) {
        const { re } = compilePattern(pattern, '');
        const started = performance.now();
        assert.equal(re.test(line), false, pattern);
        const ms = performance.now() - started;
        assert.ok(ms < 2000, `${pattern} took ${ms.toFixed(0)} ms on ${line.length} characters`);
    }
});
