// The guard gate: scans a file, a folder or a proposed text against the loaded rule packs.
import { lstatSync, openSync, readSync, closeSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { BLOCKING_SEVERITIES, activePacks, activeRules } from './rules.mjs';

const SKIPPED_DIRS = new Set(['node_modules', '.git']);
const MAX_FILE_BYTES = 1024 * 1024;
const BINARY_PROBE_BYTES = 8192;
const EXCERPT_CHARS = 160;
const PRINTED_FINDINGS = 200;

export const isBlocking = (finding) => BLOCKING_SEVERITIES.has(finding.severity);

// How many matches of one rule a line is searched for before one that is not a look-alike: a
// line that holds more look-alikes than this is reported, so none can hide a credential behind
// them, and the work per line stays a fixed number of passes.
const LOOK_ALIKES_PER_LINE = 64;

// Evidence never repeats what a rule matched: a finding about a credential must not spread it.
// A long line is shown around the match.
function excerptOf(line, at, end) {
    const from = Math.max(0, Math.min(at - EXCERPT_CHARS / 2, line.length - EXCERPT_CHARS));
    const masked = line.slice(from, at) + '[…]' + line.slice(end, end + EXCERPT_CHARS);
    return masked.trim().slice(0, EXCERPT_CHARS);
}

const isLookAlike = (rule, value) => (rule.unless?.test(value) ?? false) || (rule.placeholders?.test(value) ?? false);

// Where the rule holds on the line: the span to mask (its value, else the whole match), or null.
function holdsOn(rule, line) {
    if (!rule.pattern.test(line)) return null;
    const m = rule.pattern.matcher(line);
    for (let seen = 0; m.find(); seen++) {
        const named = rule.valued && m.group('value') !== null;
        const span = named ? [m.start('value'), m.end('value')] : [m.start(), m.end()];
        if (seen === LOOK_ALIKES_PER_LINE || !isLookAlike(rule, line.slice(...span))) return span;
    }
    return null;
}

// Lines are searched in blocks of about this many characters: one search passes over a block's
// lines when the rule holds on none of them, and only a block it holds in is read line by line.
const BLOCK_CHARS = 4096;

// Consecutive lines joined with line feeds, as { first, last, text }; a longer line is a block.
function blocksOf(lines) {
    const blocks = [];
    for (let first = 0; first < lines.length;) {
        let last = first;
        let size = lines[first].length;
        while (last + 1 < lines.length && size + 1 + lines[last + 1].length <= BLOCK_CHARS) size += 1 + lines[++last].length;
        blocks.push({ first, last, text: last === first ? null : lines.slice(first, last + 1).join('\n') });
        first = last + 1;
    }
    return blocks;
}

// A rule that holds on a line matches somewhere in its block (`anywhere`: the same pattern,
// its anchors at every line); nothing before a line's first character changes what matches
// in it, except a lookbehind, so a rule with one reads every line.
const mayHoldIn = (rule, block) => block.text === null || rule.anywhere === null || rule.anywhere.test(block.text);

export function scanText(path, text) {
    const findings = [];
    const lines = text.split(/\r?\n/);
    const blocks = blocksOf(lines);
    for (const rule of activeRules()) {
        if (rule.files !== null && !rule.files.test(path)) continue;
        for (const block of blocks.filter((b) => mayHoldIn(rule, b))) {
            for (let index = block.first; index <= block.last; index++) {
                const span = holdsOn(rule, lines[index]);
                if (span === null) continue;
                findings.push({
                    rule_id: rule.id,
                    refusal: rule.refusal,
                    severity: rule.severity,
                    summary: rule.summary,
                    remediation: rule.remediation,
                    path,
                    line: index + 1,
                    excerpt: excerptOf(lines[index], ...span),
                });
            }
        }
    }
    return findings.sort((a, b) => a.line - b.line || a.rule_id.localeCompare(b.rule_id));
}

// Gives the text of a file worth scanning, or the reason it was skipped.
function readScannable(path, size) {
    if (size > MAX_FILE_BYTES) return { skipped: 'too_large' };
    const fd = openSync(path, 'r');
    try {
        const bytes = Buffer.alloc(size);
        let got = 0;
        while (got < size) {
            const n = readSync(fd, bytes, got, size - got, got);
            if (n === 0) break;
            got += n;
        }
        const data = bytes.subarray(0, got);
        if (data.subarray(0, BINARY_PROBE_BYTES).includes(0)) return { skipped: 'binary' };
        return { text: data.toString('utf8') };
    } finally {
        closeSync(fd);
    }
}

// Walks the tree without following symbolic links, so a link cannot lead the scan out of
// the folder or round in a loop.
function scanPath(root) {
    const report = { files: 0, skipped: [], findings: [] };
    const top = lstatSync(root);
    const visit = (path, stat) => {
        const name = top.isDirectory() ? relative(root, path) || '.' : path;
        if (stat.isSymbolicLink()) {
            report.skipped.push({ path: name, reason: 'symlink' });
        } else if (stat.isDirectory()) {
            let entries;
            try {
                entries = readdirSync(path).sort();
            } catch (err) {
                report.skipped.push({ path: name, reason: err.code || 'unreadable' });
                return;
            }
            for (const entry of entries) {
                if (SKIPPED_DIRS.has(entry)) continue;
                const child = join(path, entry);
                let childStat;
                try {
                    childStat = lstatSync(child);
                } catch (err) {
                    report.skipped.push({ path: relative(root, child), reason: err.code || 'unreadable' });
                    continue;
                }
                visit(child, childStat);
            }
        } else if (stat.isFile()) {
            let read;
            try {
                read = readScannable(path, stat.size);
            } catch (err) {
                read = { skipped: err.code || 'unreadable' };
            }
            if (read.skipped) {
                report.skipped.push({ path: name, reason: read.skipped });
                return;
            }
            report.files += 1;
            report.findings.push(...scanText(name, read.text));
        }
    };
    visit(root, top);
    return report;
}

function formatFinding(f) {
    const mark = isBlocking(f) ? 'BLOCK' : 'WARN ';
    return `${mark} ${f.path}:${f.line} ${f.rule_id} (${f.refusal}, ${f.severity})\n` +
        `      ${f.summary}\n      Fix: ${f.remediation}\n`;
}

// The "gate" command. Gives the exit status: 1 blocked, 0 let through, 2 bad usage.
export function runGate(args, out, err) {
    if (args.length !== 1 || args[0] === '') {
        err.write('gate_usage: expected exactly one path: drovik gate PATH\n');
        return 2;
    }
    const target = args[0];
    let report;
    try {
        report = scanPath(target);
    } catch (e) {
        const code = e.code === 'ENOENT' ? 'gate_path_missing' : 'gate_path_unreadable';
        err.write(`${code}: ${target} (${e.code || e.message})\n`);
        return 2;
    }
    const blocking = report.findings.filter(isBlocking);
    const ordered = [...blocking, ...report.findings.filter((f) => !isBlocking(f))];
    for (const f of ordered.slice(0, PRINTED_FINDINGS)) out.write(formatFinding(f));
    if (ordered.length > PRINTED_FINDINGS) {
        out.write(`… and ${ordered.length - PRINTED_FINDINGS} more findings\n`);
    }
    const verdict = blocking.length > 0 ? 'blocked' : 'passed';
    out.write(
        `gate: ${verdict}: ${report.files} files scanned, ${report.skipped.length} skipped, ` +
            `${report.findings.length} findings, ${blocking.length} blocking ` +
            `(${activePacks().map((p) => `pack ${p.id} ${p.version}`).join(', ')}, ${activeRules().length} rules)\n`,
    );
    return blocking.length > 0 ? 1 : 0;
}
