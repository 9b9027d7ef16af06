// Runs axe-core inside the real window and keeps its findings per view in tests/artifacts.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { artifactsDir } from './app.mjs';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

const runAxe = `
  const done = arguments[arguments.length - 1];
  window.axe.run(document, { resultTypes: ['violations'] }).then(
    (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
      targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')) }))),
    (e) => done({ error: String(e) }));`;

// Gives { counts: { critical, serious, moderate, minor }, violations } for the page as it is now.
export async function axeCheck(session, view) {
  await session.execute(`if (!window.axe) { ${axeSource}\n } return typeof window.axe;`);
  const violations = await session.executeAsync(runAxe);
  if (violations.error) throw new Error(`axe-core failed in ${view}: ${violations.error}`);
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `axe-${view}.json`), `${JSON.stringify({ view, counts, violations }, null, 2)}\n`);
  return { counts, violations, blocking: violations.filter((v) => v.impact === 'serious' || v.impact === 'critical') };
}
