// Writes a synthetic front end at the product's scale: about 3,000 files and 60 MB of script and
// style text that compresses roughly as a real bundle does (about 3.3 : 1 with Brotli).
//
//   node synthetic-frontend.mjs OUT_DIR [FILES] [MEGABYTES]

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [out, files = '3000', megabytes = '60'] = process.argv.slice(2);
if (!out) {
  console.error('usage: node synthetic-frontend.mjs OUT_DIR [FILES] [MEGABYTES]');
  process.exit(2);
}

// A deterministic generator, so every run measures the same bytes.
let seed = 42;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const words = Array.from({ length: 120 }, (_, i) =>
  Array.from({ length: 3 + (i % 9) }, () => String.fromCharCode(97 + Math.floor(random() * 26))).join(''));
const pick = () => words[Math.floor(random() ** 2 * words.length)];
const noise = () => Math.floor(random() * 1e9).toString(36);

function script(bytes) {
  let s = '';
  while (s.length < bytes) {
    s += `export function ${pick()}_${noise()}(${pick()}, ${pick()}) { const ${pick()} = ${pick()}.${pick()}(${pick()}, "${pick()}"); return ${pick()} ? ${pick()}(${Math.floor(random() * 1e6)}) : null; }\n`;
  }
  return s.slice(0, bytes);
}

function style(bytes) {
  let s = '';
  while (s.length < bytes) {
    s += `.${pick()}-${noise()}{margin:${Math.floor(random() * 40)}px;color:#${noise().slice(0, 6).padEnd(6, '0')};${pick()}:${pick()}}\n`;
  }
  return s.slice(0, bytes);
}

const count = Number(files);
const total = Number(megabytes) * 1024 * 1024;
const per = Math.floor(total / count);
mkdirSync(join(out, 'assets'), { recursive: true });
mkdirSync(join(out, 'orchestrators/terminal'), { recursive: true });
const html = '<!doctype html><html><head><meta charset="utf-8"><title>Corvantine</title>' +
  '<script type="module" src="/assets/entry.js"></script></head><body><div id="app"></div></body></html>';
writeFileSync(join(out, 'index.html'), html);
writeFileSync(join(out, 'orchestrators/terminal/index.html'), html);
writeFileSync(join(out, 'assets/entry.js'), 'document.getElementById("app").textContent = "ready";\n');
let written = 0;
for (let i = 0; i < count - 3; i++) {
  // Sizes vary around the mean the way chunks of a bundle do.
  const size = Math.max(200, Math.floor(per * (0.2 + 1.6 * random())));
  const css = i % 3 === 1;
  writeFileSync(join(out, 'assets', `chunk-${i}.${css ? 'css' : 'js'}`), css ? style(size) : script(size));
  written += size;
}
console.log(`${count} files, ${(written / 1048576).toFixed(1)} MiB in ${out}`);
