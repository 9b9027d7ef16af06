// A throwaway installed bundle, laid out as the installer writes it, so that the shell finds its
// console and model server beside itself rather than in the source tree:
//
//   Corvantine/corvantine-drovik
//   Corvantine/ollama                      (optional: the fake model server)
//   Corvantine/resources/drovik/cli/…      (the real console, or one that exits at once)

import { chmod, copyFile, cp, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { repoRoot, shellBinary } from './app.mjs';

// A console that ends as soon as it starts, noting each start (time and port) in "starts" beside
// itself.
const EXITING_CONSOLE = `import { appendFileSync } from 'node:fs'; appendFileSync(new URL('starts', import.meta.url), Date.now() + ' ' + process.argv[3] + '\\n'); process.exit(1);\n`;

// `console`: "real" or "exits"; `ollama`: put the fake model server beside the executable.
export async function makeBundle({ console: consoleKind = 'real', ollama = false } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'cv-e2e-bundle-'));
  const root = join(dir, 'Corvantine');
  const cli = join(root, 'resources/drovik/cli');
  await mkdir(cli, { recursive: true });
  const binary = join(root, 'corvantine-drovik');
  await copyFile(shellBinary, binary);
  await chmod(binary, 0o755);
  if (consoleKind === 'real') {
    await cp(join(repoRoot, 'cli'), cli, {
      recursive: true,
      filter: (src) => !src.includes('/node_modules') && !src.endsWith('/test'),
    });
  } else if (consoleKind === 'exits') {
    await writeFile(join(cli, 'drovik.mjs'), EXITING_CONSOLE);
  } else {
    throw new Error(`makeBundle: unknown console kind ${consoleKind}`);
  }
  if (ollama) {
    await copyFile(join(repoRoot, 'tests/fakes/ollama/ollama'), join(root, 'ollama'));
    await chmod(join(root, 'ollama'), 0o755);
  }
  return {
    root,
    binary,
    // The exiting console's starts: { at (ms since the epoch), port }.
    async consoleStarts() {
      const text = await readFile(join(cli, 'starts'), 'utf8').catch(() => '');
      return text.split('\n').filter(Boolean).map((line) => {
        const [at, port] = line.split(' ').map(Number);
        return { at, port };
      });
    },
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}
