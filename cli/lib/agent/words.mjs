// Splits a command line into its words the way a POSIX shell would, for the plainest lines only:
// words of ordinary characters, single quotes, and double quotes holding nothing the shell
// expands. Anything else (redirections, pipes, expansions, globs, escapes, comments, several
// lines) gives null, so that what is checked is exactly what would run.

// Outside quotes: letters, digits and punctuation no shell gives a meaning to in a word.
const PLAIN = /[A-Za-z0-9_\-./:=,+@%^!]/;
// Also plain, but not where a word begins: there they are a home expansion and a comment.
const PLAIN_INSIDE = /[~#]/;
// Inside double quotes the shell still expands these.
const EXPANDED_IN_DOUBLE_QUOTES = /[$`\\\n]/;

export function shellWords(line) {
    if (typeof line !== 'string') return null;
    const words = [];
    let word = null;
    let i = 0;
    while (i < line.length) {
        const c = line[i];
        if (c === ' ' || c === '\t') {
            if (word !== null) words.push(word);
            word = null;
            i += 1;
        } else if (c === "'" || c === '"') {
            const end = line.indexOf(c, i + 1);
            if (end < 0) return null;
            const quoted = line.slice(i + 1, end);
            if (quoted.includes('\n') || (c === '"' && EXPANDED_IN_DOUBLE_QUOTES.test(quoted))) return null;
            word = (word ?? '') + quoted;
            i = end + 1;
        } else if (PLAIN.test(c) || (word !== null && PLAIN_INSIDE.test(c))) {
            word = (word ?? '') + c;
            i += 1;
        } else {
            return null;
        }
    }
    if (word !== null) words.push(word);
    return words.length > 0 ? words : null;
}
