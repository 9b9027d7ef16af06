// Runs axe-core in the real window: injects its source once per document and gives the
// violations of each impact, with the serious and critical ones in full.

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source = null;

export async function axeCheck(session, { exclude = [] } = {}) {
  source ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  // Sent as the script itself rather than evaluated by the page, so the page's own policy on
  // eval does not stand in the way.
  if (!(await session.execute("return typeof window.axe?.run === 'function'"))) await session.execute(`${source}\nreturn true;`);
  const result = await session.executeAsync(
    `const [exclude] = arguments;
     const done = arguments[arguments.length - 1];
     window.axe.run({ exclude: exclude.map((s) => [s]) }, { iframes: false, resultTypes: ['violations'] })
       .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }))),
             (e) => done({ error: String(e) }));`,
    exclude,
  );
  if (!Array.isArray(result)) throw new Error(`axe-core did not run: ${JSON.stringify(result)}`);
  const counts = { minor: 0, moderate: 0, serious: 0, critical: 0 };
  for (const v of result) counts[v.impact] = (counts[v.impact] ?? 0) + v.nodes.length;
  return { counts, severe: result.filter((v) => v.impact === 'serious' || v.impact === 'critical'), all: result };
}
