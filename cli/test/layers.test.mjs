// The console's layers run one way: the HTTP layer (the server, the route table, the routes and
// their helpers) uses the domain below it, and the domain never reaches back up. A domain module
// refuses with a code and a sentence; only the routes know which status answers it.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { test } from 'node:test';
import { CLI_DIR } from './helpers.mjs';

const LIB = join(CLI_DIR, 'lib');
const HTTP_LAYER = ['server.mjs', 'routes.mjs', 'http.mjs', 'routes/'];
// The composition root starts the server with the domain's parts.
const ROOT = 'serve.mjs';
const IMPORT = /\bfrom\s*(['"])(\.{1,2}\/[^'"]+)\1/g;

const inHttpLayer = (file) => HTTP_LAYER.some((place) => file === place || (place.endsWith('/') && file.startsWith(place)));

test('no domain module imports from the HTTP layer', () => {
    const files = readdirSync(LIB, { recursive: true }).filter((name) => name.endsWith('.mjs'));
    const domain = files.filter((file) => !inHttpLayer(file) && file !== ROOT);
    assert.ok(domain.includes('agent/runs.mjs') && domain.includes('database/link.mjs'), 'the domain is read');
    const upward = domain.flatMap((file) =>
        [...readFileSync(join(LIB, file), 'utf8').matchAll(IMPORT)]
            .map((m) => normalize(join(dirname(file), m[2])))
            .filter(inHttpLayer)
            .map((to) => `${file} -> ${to}`),
    );
    assert.deepEqual(upward, []);
});
