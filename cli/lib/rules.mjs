// The built-in rule pack the gate scans against. Each rule matches one line at a time.
// Bump `version` and `compiled_at` whenever a rule changes.

export const PACK = {
    id: 'corvantine-core',
    version: '1.0.0',
    compiled_at: '2026-12-16T00:00:00Z',
};

// Findings of these severities block; the others are reported and let through.
export const BLOCKING_SEVERITIES = new Set(['critical', 'high']);

export const RULES = [
    {
        id: 'secret.private_key',
        refusal: 'hardcoded_private_key',
        severity: 'critical',
        summary: 'A private key is stored in the source.',
        remediation: 'Remove the key, rotate it, and load it from a secret store at run time.',
        pattern: /-----BEGIN (?:[A-Z]+ )?PRIVATE KEY(?: BLOCK)?-----/,
    },
    {
        id: 'secret.cloud_access_key',
        refusal: 'hardcoded_credential',
        severity: 'critical',
        summary: 'A cloud access key id is stored in the source.',
        remediation: 'Remove the key, revoke it, and read credentials from the environment.',
        pattern: /\b(?:AKIA|ASIA)[0-9A-Z]{16}\b/,
    },
    {
        id: 'secret.token_literal',
        refusal: 'hardcoded_credential',
        severity: 'critical',
        summary: 'An access token is stored in the source.',
        remediation: 'Remove the token, revoke it, and read it from the environment.',
        pattern: /\b(?:ghp_[A-Za-z0-9]{36}|sk-[A-Za-z0-9_-]{20,}|xox[abpr]-[A-Za-z0-9-]{10,})\b/,
    },
    {
        id: 'secret.assigned_password',
        refusal: 'hardcoded_credential',
        severity: 'high',
        summary: 'A password or key is assigned a literal value.',
        remediation: 'Read the value from the environment or a secret store instead of the source.',
        pattern:
            /\b(?:password|passwd|pwd|secret|api[_-]?key|access[_-]?token|auth[_-]?token)\b["']?\s*[:=]\s*["'][^"'\s]{6,}["']/i,
    },
    {
        id: 'code.eval_dynamic',
        refusal: 'dynamic_code_execution',
        severity: 'high',
        summary: 'Code built at run time is evaluated.',
        remediation: 'Parse the input as data (for example JSON.parse) instead of evaluating it.',
        pattern: /(?<![\w.$])eval\s*\(\s*(?!["'`)])|\bnew\s+Function\s*\(/,
    },
    {
        id: 'tls.verification_disabled',
        refusal: 'tls_verification_disabled',
        severity: 'high',
        summary: 'TLS certificate verification is turned off.',
        remediation: 'Keep verification on; trust a private CA explicitly if one is needed.',
        pattern:
            /rejectUnauthorized\s*:\s*false|NODE_TLS_REJECT_UNAUTHORIZED\s*=\s*["']?0|\bverify\s*=\s*False\b|InsecureSkipVerify\s*:\s*true|\bcurl\b.*\s(?:-k|--insecure)\b/,
    },
    {
        id: 'sql.string_built',
        refusal: 'sql_built_from_strings',
        severity: 'high',
        summary: 'An SQL statement is built by joining strings.',
        remediation: 'Pass values as bound parameters of a prepared statement.',
        pattern:
            /\b(?:SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM)\b[^\n]*(?:["'`]\s*\+\s*[\w(]|\$\{|["']\s*%\s*[\w(]|\{\w+\})/i,
    },
    {
        id: 'fs.world_writable',
        refusal: 'world_writable_permissions',
        severity: 'high',
        summary: 'A file or folder is made writable by everyone.',
        remediation: 'Grant only the owner (and group, if needed) write access, for example 755 or 644.',
        pattern: /\bchmod\s+(?:-[A-Za-z]+\s+)*0?777\b|\bchmod(?:Sync)?\s*\([^)]*\b0o?777\b/,
    },
    {
        id: 'shell.pipe_to_shell',
        refusal: 'remote_script_execution',
        severity: 'high',
        summary: 'A script is downloaded and run without being checked.',
        remediation: 'Download the script, verify its checksum or signature, then run it.',
        pattern: /\b(?:curl|wget)\b[^|\n]*\|\s*(?:sudo\s+)?(?:ba|z|da)?sh\b/,
    },
    {
        id: 'net.plain_http',
        refusal: 'plaintext_transport',
        severity: 'low',
        summary: 'A plain-http address outside this machine is used.',
        remediation: 'Use https for every address that leaves the machine.',
        pattern: /\bhttp:\/\/(?!localhost\b|127\.0\.0\.1\b|\[::1\]|0\.0\.0\.0\b)[\w.-]+/,
    },
];

export function packSummary() {
    return { ...PACK, rules: RULES.length };
}
