// What an agent's shell command would do, judged from its text before anything runs.

const CAUSES = [
    ['database', /\b(?:psql|mysql|mariadb|sqlite3|mongosh?|redis-cli|pg_dump|pg_restore)\b|\b(?:DROP|TRUNCATE|ALTER)\s+(?:TABLE|DATABASE|SCHEMA)\b|\bprisma\s+(?:migrate|db)\b/i],
    ['credentials', /\b(?:ssh|ssh-keygen|ssh-add|gpg|aws\s+configure|gh\s+auth|docker\s+login|npm\s+login)\b|\.ssh\/|\.env\b|\.netrc\b|\.aws\/|id_rsa|\bsecrets?\b/i],
    ['network_write', /\bcurl\b[^\n]*(?:\s-X\s*(?:POST|PUT|PATCH|DELETE)\b|\s(?:-d|--data\S*|-F|--form|-T|--upload-file)\b)|\b(?:scp|sftp|rsync|nc|ncat|ftp)\b|\bwget\b[^\n]*--post/i],
    ['destructive', /\brm\s|\brmdir\b|\bgit\s+(?:reset\s+--hard|clean\s+-\S*f|checkout\s+--\s|push\s+\S*\s*--force)|\b(?:dd|mkfs\S*|shred|truncate)\b|\bfind\b[^\n]*\s-delete\b|(?:^|[^>])>\s*[^\s&>]/],
    ['publishing', /\b(?:npm|yarn|pnpm)\s+publish\b|\bgit\s+push\b|\bdocker\s+push\b|\btwine\s+upload\b|\bcargo\s+publish\b|\bgem\s+push\b/],
    ['process_infra', /\b(?:sudo|kill|killall|pkill|systemctl|service|launchctl|crontab|docker|kubectl|terraform|helm|chmod|chown)\b/],
];

// Commands that only read or test, written without any shell syntax that could chain more.
const READ_ONLY = /^(?:ls|cat|head|tail|wc|grep|rg|find|pwd|echo|git\s+(?:status|diff|log|show|branch)|npm\s+(?:test|run\s+(?:test|lint|build))|node\s+--test|pytest|go\s+test|cargo\s+test|make\s+test)\b/;
const SHELL_SYNTAX = /[;&|`$()<>\n\\]/;

export function classifyCommand(command) {
    const text = command.trim();
    const causes = CAUSES.filter(([, pattern]) => pattern.test(text)).map(([cause]) => cause);
    if (causes.length > 0) return { commandClass: 'risky', causes };
    if (READ_ONLY.test(text) && !SHELL_SYNTAX.test(text) && !/\s-delete\b|\s-exec\b/.test(text)) {
        return { commandClass: 'read_only', causes };
    }
    return { commandClass: 'unknown', causes };
}
