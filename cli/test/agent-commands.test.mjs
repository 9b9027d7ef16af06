// Which commands run unasked: only exact programs, subcommands and options that read, written as
// plain words. Everything else waits for the user, with a class that says what approving it means.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { classifyCommand } from '../lib/agent/commands.mjs';

const CLASSES = [
    // Plain reading, in the forms models write.
    ['ls -la src', 'read_only'],
    ['ls --color=never -1', 'read_only'],
    ['cat "a file.txt" \'b.txt\'', 'read_only'],
    ['head -n 20 README.md', 'read_only'],
    ['head -5 README.md', 'read_only'],
    ['tail -n+3 -f log.txt', 'read_only'],
    ["grep -rnA3 -e TODO --include='*.js' .", 'read_only'],
    ['grep -rn "a b" -- -weird-name', 'read_only'],
    ['rg -n -g "*.ts" foo src', 'read_only'],
    ["find . -name '*.js' -type f -not -path ./node_modules", 'read_only'],
    ["find src '(' -name a -o -name b ')' -print0", 'read_only'],
    ['git status -uno --short', 'read_only'],
    ['git --no-pager diff --cached --stat', 'read_only'],
    ['git log -n 5 --format=%H --since=2024-01-01 main..HEAD -- src', 'read_only'],
    ['git log -3 -p', 'read_only'],
    ['git show HEAD~1:src/a.js', 'read_only'],
    ['git branch -vv --all', 'read_only'],
    ['wc -l a b', 'read_only'],
    ['sort -u -k2 list.txt', 'read_only'],
    ['du -sh .', 'read_only'],
    ['pwd', 'read_only'],
    ['echo hello#world', 'read_only'],
    // Options that write, delete or start other programs.
    ['find . -fprintf out %p', 'unknown'],
    ['find . -fls out', 'unknown'],
    ['find . -name x -delete', 'risky'],
    ['find . -exec cat {} +', 'unknown'],
    ['find . -ok rm {} ;', 'risky'],
    ['git log --output=out.txt', 'unknown'],
    ['git diff --output out.txt', 'unknown'],
    ['git diff --ext-diff', 'unknown'],
    ['git -c core.pager=x log', 'unknown'],
    ['git -C ../other status', 'unknown'],
    ['rg --pre ./x.sh foo', 'unknown'],
    ['rg -z foo', 'unknown'],
    ['sort -o out.txt in.txt', 'unknown'],
    ['sort --compress-program=x big.txt', 'unknown'],
    ['tree -o out.txt', 'unknown'],
    ['file -C -m x', 'unknown'],
    ['pwd extra', 'unknown'],
    ['head -n', 'unknown'],
    // Not a plain line: shell syntax of any kind, another program, a path to a program.
    ['ls *.js', 'unknown'],
    ['ls ~', 'unknown'],
    ['ls $HOME', 'unknown'],
    ['cat "$HOME/x"', 'unknown'],
    ['cat a\\ b', 'unknown'],
    ['ls && pwd', 'unknown'],
    ['ls\npwd', 'unknown'],
    ['ls {a,b}', 'unknown'],
    ['#ls', 'unknown'],
    ['FOO=1 ls', 'unknown'],
    ['./ls', 'unknown'],
    ['/bin/ls', 'unknown'],
    ["cat 'unclosed", 'unknown'],
    ['cat a | wc -l', 'unknown'],
    ['echo hi > x', 'risky'],
    // Git commands that change history or configuration, shown as such.
    ['git branch -D feature', 'history'],
    ['git branch new', 'history'],
    ['git tag v1', 'history'],
    ['git commit -m "fix: x"', 'history'],
    ['git config core.hooksPath .hooks', 'history'],
    ['git push --force origin main', 'history'],
    ['git commit -m x && git push', 'risky'],
    // Test runners run the project's code.
    ['npm test', 'tests'],
    ['npm run test:unit', 'tests'],
    ['node --test test/', 'tests'],
    ['pytest -q', 'tests'],
    ['python3 -m pytest', 'tests'],
    ['go test ./...', 'tests'],
    ['cargo test', 'tests'],
    ['make test', 'tests'],
    ['node build.js', 'unknown'],
    ['make', 'unknown'],
];

test('each command is classed by its exact words', () => {
    const wrong = CLASSES.filter(([command, expected]) => classifyCommand(command).commandClass !== expected);
    assert.deepEqual(wrong.map(([command]) => [command, classifyCommand(command).commandClass]), []);
});

test('the card names what approving a command grants', () => {
    const cases = [
        ['git commit -m x', ['repository_history']],
        ['git pull', ['network', 'repository_history']],
        ['npm test', ['runs_repository_code']],
        ['npm install', ['network']],
        ['cat ~/.ssh/id_rsa', ['credentials']],
        ['ls -la', []],
        // Longer than anyone reads on a card: held unjudged, however plain it looks.
        [`echo ${'a'.repeat(20_000)}`, ['too_long']],
    ];
    for (const [command, causes] of cases) assert.deepEqual(classifyCommand(command).causes, causes, command);
    // What runs unasked is the exact words that were checked.
    assert.deepEqual(classifyCommand(`grep -rn 'a  b' "c d"`).argv, ['grep', '-rn', 'a  b', 'c d']);
});
