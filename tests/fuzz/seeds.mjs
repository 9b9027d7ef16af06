// Writes the fuzz target's seed corpus: every input of the URL test data with its base, every
// host of the host test data (toascii.json, beside it) in a URL, a few corvantine: links, and
// link-service payloads (JSON arrays of links).
//
//   node seeds.mjs URLTESTDATA_JSON OUT_DIR

import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

const [dataPath, outDir] = process.argv.slice(2);
if (!dataPath || !outDir) {
  console.error('usage: node seeds.mjs URLTESTDATA_JSON OUT_DIR');
  process.exit(2);
}

// The target reads the URL up to a backslash followed by another byte ("\\" is one backslash),
// then the base.
const seed = (input, base) =>
  Buffer.from(input.replaceAll('\\', '\\\\') + (base == null ? '' : `\\\n${base}`));

const token = 'A'.repeat(43);
const code = 'c'.repeat(40);
const state = 's'.repeat(16);
const links = [
  'corvantine://open?to=/build%3Ftab%3D1&to=//evil',
  'CORVANTINE:open?to=/dashboard/settings',
  'corvantine:///auth?code=abc&provider=github&next=/a+b',
  'corvantine://x/auth?code=abc_-1&provider=okta&next=//evil',
  `corvantine://session?code=${code}&state=${state}`,
  `corvantine://onboard?token=${token}&token=short`,
  'corvantine://onboard?token=',
  'corvantine://connect?key=cv_x&host=https://app.corvantine.example',
  "corvantine://update?reason=can't%E2%80%A8%22",
  'https://project.supabase.co/auth/v1/authorize?provider=github',
];

const objects = async (path) =>
  JSON.parse(await readFile(path, 'utf8')).filter((c) => typeof c === 'object');
const cases = await objects(dataPath);
const hosts = await objects(join(dirname(dataPath), 'toascii.json'));
await mkdir(outDir, { recursive: true });
let n = 0;
const write = (bytes) => writeFile(join(outDir, `seed-${String(n++).padStart(4, '0')}`), bytes);
for (const c of cases) {
  await write(seed(c.input, c.base));
}
for (const host of hosts) {
  await write(seed(`https://${host.input}/x`));
}
for (const link of links) {
  await write(seed(link));
}
await write(Buffer.from(JSON.stringify(links)));
await write(Buffer.from(JSON.stringify([links[2], 42])));
console.log(`${n} seeds in ${outDir}`);
