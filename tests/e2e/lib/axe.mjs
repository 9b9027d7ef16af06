// Runs axe-core inside the real window and keeps its findings per view in tests/artifacts.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { artifactsDir } from './app.mjs';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

const runAxe = `
  const [selector, done] = arguments;
  const context = selector ? document.querySelector(selector) : document;
  if (!context) return done({ error: 'no element matches ' + selector });
  // Colours are judged on the settled page: an overlay still fading in reads as low contrast.
  const settling = document.getAnimations()
    .filter((a) => a.effect?.getTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => null));
  Promise.all(settling).then(() => window.axe.run(context, { iframes: false, resultTypes: ['violations'] })).then(
    (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
      targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')) }))),
    (e) => done({ error: String(e) }));`;

// Gives { counts: { critical, serious, moderate, minor }, violations, blocking } for the page as
// it is now, or for the element `within` selects; `blocking` holds the serious and critical ones.
export async function axeCheck(session, view, { within = null } = {}) {
  await session.execute(`if (!window.axe) { ${axeSource}\n } return typeof window.axe;`);
  const violations = await session.executeAsync(runAxe, within);
  if (violations.error) throw new Error(`axe-core failed in ${view}: ${violations.error}`);
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `axe-${view}.json`), `${JSON.stringify({ view, within, counts, violations }, null, 2)}\n`);
  console.log(`axe ${view}: ${JSON.stringify(counts)}`);
  return { counts, violations, blocking: violations.filter((v) => v.impact === 'serious' || v.impact === 'critical') };
}

// A screenshot of a WebDriver session's page and its accessibility findings, kept under `view`.
export async function lookAt(session, view) {
  await mkdir(artifactsDir, { recursive: true });
  // The snapshot shows the last painted frame: let the page paint what its DOM holds now.
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));`);
  await writeFile(join(artifactsDir, `${view}.png`), Buffer.from(await session.screenshot(), 'base64'));
  return axeCheck(session, view);
}
