// An installed bundle, laid out as the installer writes it, so that the shell finds its console
// and model server beside itself rather than in the source tree:
//
//   Corvantine/corvantine-drovik
//   Corvantine/ollama                      (optional: the fake model server)
//   Corvantine/resources/drovik/cli/…      (the real console, or one that exits at once)
//   Corvantine/resources/drovik/BUILD.json (optional: the build stamp)

import { execFile } from 'node:child_process';
import { chmod, cp, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { repoRoot, shellBinary } from './app.mjs';

const run = promisify(execFile);

// A console that ends as soon as it starts, noting each start (time and port) in "starts" beside
// itself.
const EXITING_CONSOLE = `import { appendFileSync } from 'node:fs'; appendFileSync(new URL('starts', import.meta.url), Date.now() + ' ' + process.argv[3] + '\\n'); process.exit(1);\n`;

// `dir`: where the bundle goes (default: "Corvantine" in a new temporary folder); `binary`: the
// shell to put there; `commit`: the build stamp in BUILD.json (none: a bundle labelled "dev");
// `console`: "real" or "exits"; `ollama`: put the fake model server beside the executable.
export async function makeBundle({
  dir, binary = shellBinary, commit, console: consoleKind = 'real', ollama = false,
} = {}) {
  const temp = dir ? null : await mkdtemp(join(tmpdir(), 'cv-e2e-bundle-'));
  const root = dir ?? join(temp, 'Corvantine');
  const consoleRoot = join(root, 'resources/drovik');
  const cli = join(consoleRoot, 'cli');
  await mkdir(cli, { recursive: true });
  const exe = join(root, 'corvantine-drovik');
  // Without its debug sections the shell is a fraction of the size, which is what a package holds.
  await run('strip', ['--strip-debug', '-o', exe, binary]);
  if (consoleKind === 'real') {
    for (const part of ['drovik.mjs', 'lib', 'packs', 'package.json', 'node_modules']) {
      await cp(join(repoRoot, 'cli', part), join(cli, part), { recursive: true });
    }
  } else if (consoleKind === 'exits') {
    await writeFile(join(cli, 'drovik.mjs'), EXITING_CONSOLE);
  } else {
    throw new Error(`makeBundle: unknown console kind ${consoleKind}`);
  }
  if (commit) {
    await writeFile(join(consoleRoot, 'BUILD.json'), JSON.stringify({ commit }));
  }
  if (ollama) {
    // The fake is several modules; the bundle's "ollama" runs the repository's copy.
    const fake = join(repoRoot, 'tests/fakes/ollama/ollama');
    await writeFile(join(root, 'ollama'), `#!/usr/bin/env node\nrequire(${JSON.stringify(fake)});\n`);
    await chmod(join(root, 'ollama'), 0o755);
  }
  return {
    root,
    binary: exe,
    // The exiting console's starts: { at (ms since the epoch), port }.
    async consoleStarts() {
      const text = await readFile(join(cli, 'starts'), 'utf8').catch(() => '');
      return text.split('\n').filter(Boolean).map((line) => {
        const [at, port] = line.split(' ').map(Number);
        return { at, port };
      });
    },
    remove: () => rm(temp ?? root, { recursive: true, force: true }),
  };
}
