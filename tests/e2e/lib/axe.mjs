// Runs axe-core in a page of a WebDriver session and keeps the findings per view.
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { artifactsDir } from './app.mjs';

const require = createRequire(import.meta.url);
let source = null;

// The view's findings by impact; `violations` lists the serious and critical ones in full.
export async function checkAccessibility(session, view) {
  source ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  await session.execute(`if (!window.axe) { ${source} } return true;`);
  const violations = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] })
      .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }))),
            (e) => done([{ id: 'axe_failed', impact: 'critical', nodes: [String(e)] }]));`);
  const counts = {};
  for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `axe-${view}.json`), JSON.stringify(violations, null, 2));
  console.log(`axe ${view}: ${JSON.stringify(counts)}`);
  return { counts, serious: violations.filter((v) => v.impact === 'serious' || v.impact === 'critical') };
}

// A screenshot of a WebDriver session's page and its accessibility findings, kept under `view`.
export async function lookAt(session, view) {
  await mkdir(artifactsDir, { recursive: true });
  // The snapshot shows the last painted frame: let the page paint what its DOM holds now.
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));`);
  await writeFile(join(artifactsDir, `${view}.png`), Buffer.from(await session.screenshot(), 'base64'));
  return checkAccessibility(session, view);
}
