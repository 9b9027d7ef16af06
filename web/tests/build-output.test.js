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

  it('publishes the model catalog: five rungs from the largest memory floor down to 0, and the sizes', async () => {
    const catalog = JSON.parse(await readFile(join(outDir, 'desktop/model-catalog.json'), 'utf8'));
    expect([catalog.schema, catalog.version]).toEqual([1, 2026101300]);
    expect(catalog.ladder.map((r) => [r.minGB, r.coder, r.reasoner, r.fast, r.cloud])).toEqual([
      [64, 'qwen2.5-coder:32b', 'qwen3.6:35b-a3b', 'qwen3:4b', 'kimi-k2.7-code:cloud'],
      [32, 'qwen2.5-coder:14b', 'qwen3:14b', 'qwen3:4b', 'kimi-k2.7-code:cloud'],
      [16, 'qwen2.5-coder:7b', null, 'qwen3:4b', 'kimi-k2.7-code:cloud'],
      [8, 'qwen3.5:4b-q4_K_M', null, 'qwen3:1.7b', 'kimi-k2.7-code:cloud'],
      [0, 'qwen2.5-coder:1.5b', null, 'qwen3:0.6b', 'kimi-k2.7-code:cloud'],
    ]);
    expect(catalog.sizes).toEqual({ 'qwen3.5:4b-q4_K_M': 3320000000 });
  });
});
