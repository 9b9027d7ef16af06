import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { prerenderedPages } from './build/prerendered-pages.js';

// The import aliases live in jsconfig.json, where editors read them too: "@/x" is src/x, "@desktop/x"
// is desktop/x; the tests also reach their shared helpers ("@tests/x") and the fakes of outside
// services ("@fakes/x").
function importAliases() {
  const { compilerOptions } = JSON.parse(readFileSync(new URL('./jsconfig.json', import.meta.url), 'utf8'));
  const base = new URL(`${compilerOptions.baseUrl}/`, import.meta.url);
  return Object.entries(compilerOptions.paths).map(([name, [target]]) => ({
    find: name.replace(/\/\*$/, ''),
    replacement: fileURLToPath(new URL(target.replace(/\/\*$/, ''), base)),
  }));
}

export default defineConfig({
  // Absolute asset URLs, so the copies of the root document in sub-folders load the same files.
  base: '/',
  plugins: [vue(), prerenderedPages()],
  resolve: { alias: importAliases() },
  server: { host: '127.0.0.1', port: 3008, strictPort: true },
  build: {
    target: 'es2022',
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
  },
});
