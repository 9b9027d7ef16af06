// What an agent's shell command would do, judged from its text before anything runs.
import { compilePattern } from '../patterns.mjs';
import { onReadOnlyList } from './allow-list.mjs';
import { shellWords } from './words.mjs';

// A command may be as long as a model cares to make it, and it is judged on the console's own
// thread: every pattern here runs on the linear-time engine, as the rule packs do.
const linear = (pattern) => compilePattern(pattern.source, pattern.flags).re;
const COMMAND_LIMIT = 16 * 1024;

const CAUSES = [
    ['database', /\b(?:psql|mysql|mariadb|sqlite3|mongosh?|redis-cli|pg_dump|pg_restore)\b|\b(?:DROP|TRUNCATE|ALTER)\s+(?:TABLE|DATABASE|SCHEMA)\b|\bprisma\s+(?:migrate|db)\b/i],
    ['credentials', /\b(?:ssh|ssh-keygen|ssh-add|gpg|aws\s+configure|gh\s+auth|docker\s+login|npm\s+login)\b|\.ssh\/|\.env\b|\.netrc\b|\.aws\/|id_rsa|\bsecrets?\b/i],
    ['network_write', /\bcurl\b[^\n]*(?:\s-X\s*(?:POST|PUT|PATCH|DELETE)\b|\s(?:-d|--data\S*|-F|--form|-T|--upload-file)\b)|\b(?:scp|sftp|rsync|nc|ncat|ftp)\b|\bwget\b[^\n]*--post/i],
    ['destructive', /\brm\s|\brmdir\b|\bgit\s+(?:reset\s+--hard|clean\s+-\S*f|checkout\s+--\s|push\s+\S*\s*--force)|\b(?:dd|mkfs\S*|shred|truncate)\b|\bfind\b[^\n]*\s-delete\b|(?:^|[^>])>\s*[^\s&>]/],
    ['publishing', /\b(?:npm|yarn|pnpm)\s+publish\b|\bgit\s+push\b|\bdocker\s+push\b|\btwine\s+upload\b|\bcargo\s+publish\b|\bgem\s+push\b/],
    ['process_infra', /\b(?:sudo|kill|killall|pkill|systemctl|service|launchctl|crontab|docker|kubectl|terraform|helm|chmod|chown)\b/],
].map(([cause, pattern]) => [cause, linear(pattern)]);

// Commands that only work with the network: fetching, installing, pushing. Approving one of
// these approves the network for it, and the card says so.
const NEEDS_NETWORK = linear(
    /(?:^|[^\w./-])(?:curl|wget|scp|sftp|rsync|ssh|nc|ncat|ftp)(?:$|[^\w./-])|\bgit\s+(?:clone|fetch|pull|push|ls-remote|submodule\s+update)\b|\b(?:npm|pnpm|yarn)\s+(?:install|i|ci|add|publish|update)\b|\bpip3?\s+install\b|\bcargo\s+(?:fetch|install|publish)\b|\bgo\s+(?:get|mod\s+download)\b|\bdocker\s+(?:pull|push|login)\b/,
);

// Test runners run the repository's own code, which may write anything it likes: they are never
// unasked commands. Each entry: the program and the words that make it a test run.
const TEST_RUNNERS = [
    ['npm', /^(?:test|t|tst|run\s+test\S*|run-script\s+test\S*)\b/],
    ['pnpm', /^(?:test|t|run\s+test\S*)\b/],
    ['yarn', /^(?:test|run\s+test\S*)\b/],
    ['node', /^--test\b/],
    ['deno', /^test\b/],
    ['bun', /^test\b/],
    ['pytest', /^/],
    ['python', /^-m\s+(?:pytest|unittest)\b/],
    ['python3', /^-m\s+(?:pytest|unittest)\b/],
    ['tox', /^/],
    ['go', /^test\b/],
    ['cargo', /^test\b/],
    ['make', /^(?:test|check)\b/],
    ['ctest', /^/],
    ['jest', /^/],
    ['vitest', /^/],
    ['mocha', /^/],
    ['rspec', /^/],
    ['phpunit', /^/],
    ['dotnet', /^test\b/],
];

// git subcommands that change the repository's history, refs, index or configuration. Run as
// the whole command, without global options, they are shown as such on the card; approved,
// they alone may write the repository's git metadata.
const GIT_HISTORY = new Set([
    'add', 'am', 'apply', 'bisect', 'branch', 'checkout', 'cherry-pick', 'clean', 'clone', 'commit', 'config', 'fetch', 'gc',
    'init', 'maintenance', 'merge', 'mv', 'notes', 'prune', 'pull', 'push', 'rebase', 'reflog', 'remote', 'replace', 'reset',
    'restore', 'revert', 'rm', 'sparse-checkout', 'stash', 'submodule', 'switch', 'tag', 'update-index', 'update-ref', 'worktree',
]);

const needsNetwork = (command) => NEEDS_NETWORK.test(command);

function isTestRun(argv) {
    const [program, ...rest] = argv;
    const args = rest.join(' ');
    return TEST_RUNNERS.some(([name, pattern]) => name === program && pattern.test(args));
}

const isGitHistory = (argv) => argv[0] === 'git' && GIT_HISTORY.has(argv[1] ?? '');

// The class of a command and why it would be held:
//   read_only  on the allow-list; runs unasked, with the repository read-only, as `argv`
//   history    one git command that changes history or configuration (cause repository_history)
//   tests      a test runner (cause runs_repository_code)
//   risky      a cause was found in its text
//   unknown    anything else
export function classifyCommand(command) {
    const text = command.trim();
    // Past this no person reads the card's command whole; it is held as it is, unjudged.
    if (text.length > COMMAND_LIMIT) return { commandClass: 'unknown', causes: ['too_long'], argv: null };
    const argv = shellWords(text);
    const causes = CAUSES.filter(([, pattern]) => pattern.test(text)).map(([cause]) => cause);
    if (needsNetwork(text)) causes.push('network');
    if (causes.length === 0 && argv !== null && onReadOnlyList(argv)) return { commandClass: 'read_only', causes, argv };
    if (argv !== null && isGitHistory(argv)) return { commandClass: 'history', causes: [...causes, 'repository_history'], argv };
    if (causes.length > 0) return { commandClass: 'risky', causes, argv };
    if (argv !== null && isTestRun(argv)) return { commandClass: 'tests', causes: ['runs_repository_code'], argv };
    return { commandClass: 'unknown', causes, argv };
}

// How a command runs: a read-only one as its words, with the repository read-only, approved or
// not. Anything else runs only once approved: with the shell and the repository writable, git
// metadata too only for a git command the card showed as changing history, and the network only
// for a command the card showed as needing it.
export function sandboxPlan(command) {
    const { commandClass, argv } = classifyCommand(command);
    if (commandClass === 'read_only') return { argv, access: 'read_only' };
    return { script: command, access: commandClass === 'history' ? 'history' : 'read_write', network: needsNetwork(command) };
}
