// @vitest-environment node
// The page's folders stand on each other in one direction, as the repository's README draws
// them: the application at the top, the desktop layer in rows below it, the kit every view uses at
// the foot. A file imports from its own folder or from a row below its own; inside the application
// and inside the kit the folders may use each other. A relative import climbs one folder at most.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB = fileURLToPath(new URL('..', import.meta.url));
const ROWS = [
  { free: true, places: ['src/main.js', 'src/router.js', 'src/App.vue', 'src/layout', 'src/pages'] },
  { places: ['desktop/desktop-layer.js'] },
  { places: ['desktop/status', 'desktop/agents', 'desktop/database', 'desktop/browser'] },
  { places: ['desktop/links', 'desktop/models', 'desktop/shell'] },
  { places: ['desktop/console', 'desktop/seats'] },
  { places: ['desktop/bridge', 'desktop/desktop-context.js'] },
  {
    free: true,
    places: ['src/ui', 'src/components', 'src/styles', 'src/auth', 'src/net', 'src/notifications', 'src/config.js',
      'src/platform-words.js', 'src/page-storage.js', 'src/public-pages.js'],
  },
];
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])((?:\.{1,2}|@|@desktop)\/[^'"]+)\1/g;

function sources(folder) {
  return readdirSync(join(WEB, folder), { recursive: true })
    .filter((name) => /\.(js|vue)$/.test(name))
    .map((name) => join(folder, name));
}

// The row and the place (a folder or a file of the table) a file belongs to.
function placeOf(file) {
  for (const [row, { places }] of ROWS.entries()) {
    const place = places.find((p) => file === p || file.startsWith(`${p}/`));
    if (place) return { row, place };
  }
  return null;
}

function target(file, spec) {
  if (spec.startsWith('@desktop/')) return join('desktop', spec.slice(9));
  if (spec.startsWith('@/')) return join('src', spec.slice(2));
  return normalize(join(dirname(file), spec));
}

const files = [...sources('src'), ...sources('desktop')];
const imports = files.flatMap((file) =>
  [...readFileSync(join(WEB, file), 'utf8').matchAll(IMPORT)].map((m) => ({ file, spec: m[2], to: target(file, m[2]) })),
);

describe('the layers of the page', () => {
  it('places every source file on a row', () => {
    expect(files.filter((file) => placeOf(file) === null)).toEqual([]);
  });

  it('imports only from its own folder or a row below, and never back up', () => {
    const against = imports.filter(({ file, to }) => {
      const from = placeOf(file);
      const into = placeOf(to);
      if (into === null || from.place === into.place) return false;
      return into.row < from.row || (into.row === from.row && !ROWS[from.row].free);
    });
    expect(against.map(({ file, spec }) => `${file} -> ${spec}`)).toEqual([]);
  });

  it('climbs one folder at most in a relative import', () => {
    expect(imports.filter(({ spec }) => spec.startsWith('../../')).map(({ file, spec }) => `${file} -> ${spec}`)).toEqual([]);
  });
});
