#!/usr/bin/env node
// The local console service: "serve PORT" runs the loopback API, "gate PATH" scans a path.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { StartError } from './lib/auth.mjs';
import { runGate } from './lib/gate.mjs';
import { serve } from './lib/serve.mjs';

const USAGE = 'drovik_usage: expected "serve PORT" or "gate PATH"';
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const [command, ...args] = process.argv.slice(2);

if (command === 'gate') {
    process.exitCode = runGate(args, process.stdout, process.stderr);
} else if (command === 'serve') {
    serve(args, { root }).catch((err) => {
        const line = err instanceof StartError ? err.message : `drovik_start_failed: ${err.message}`;
        process.stderr.write(`${line}\n`);
        process.exit(err instanceof StartError && line.startsWith('serve_usage') ? 2 : 1);
    });
} else {
    process.stderr.write(`${USAGE}\n`);
    process.exitCode = 2;
}
