// The console's request log: standard error, and "console.log" in the data home so that the
// log survives a shell that discards the console's output. Lines never hold headers, queries
// or bodies, so neither the secret nor the linked key can reach it.
import { appendFileSync, renameSync, statSync } from 'node:fs';
import { join } from 'node:path';

const LOG_FILE = 'console.log';
const OLD_LOG_FILE = 'console.1.log';
const LOG_LIMIT = 1024 * 1024;

export function createLog(home) {
    const file = join(home, LOG_FILE);
    return (line) => {
        const text = `${new Date().toISOString()} ${line}\n`;
        process.stderr.write(`drovik: ${line}\n`);
        try {
            if ((statSync(file, { throwIfNoEntry: false })?.size ?? 0) > LOG_LIMIT) renameSync(file, join(home, OLD_LOG_FILE));
            appendFileSync(file, text, { mode: 0o600 });
        } catch {
            // The log is a help, never a reason to fail a request.
        }
    };
}
