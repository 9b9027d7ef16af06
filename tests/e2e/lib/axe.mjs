// Runs axe-core inside the real window and gives its findings by impact.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source = null;

export async function runAxe(session) {
  source ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  await session.execute(`if (!window.axe) { const s = document.createElement('script'); s.textContent = arguments[0]; document.head.appendChild(s); s.remove(); }`, source);
  const result = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] })
      .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length, targets: v.nodes.slice(0, 12).map((n) => n.target.join(' ')) }))),
            (e) => done({ error: String(e) }));`);
  if (!Array.isArray(result)) throw new Error(`axe did not run: ${JSON.stringify(result)}`);
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of result) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
  return { violations: result, counts, severe: result.filter((v) => v.impact === 'serious' || v.impact === 'critical') };
}
