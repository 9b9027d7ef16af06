// @vitest-environment node
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PRERENDERED_PAGES } from '../build/prerendered-pages.js';

const root = fileURLToPath(new URL('..', import.meta.url));
let outDir;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'cv-web-build-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
}, 60_000);

afterAll(() => rm(outDir, { recursive: true, force: true }));

describe('static build', () => {
  it('writes every pre-rendered page, each booting the root document with absolute asset URLs', async () => {
    const index = await readFile(join(outDir, 'index.html'), 'utf8');
    const entry = index.match(/<script type="module" crossorigin src="(\/assets\/[^"]+\.js)"/);
    expect(entry).not.toBeNull();
    expect(PRERENDERED_PAGES).toHaveLength(8);
    for (const page of PRERENDERED_PAGES) {
      expect(await readFile(join(outDir, page), 'utf8'), page).toBe(index);
    }
  });
});
