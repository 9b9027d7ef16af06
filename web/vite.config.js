import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { prerenderedPages } from './build/prerendered-pages.js';

export default defineConfig({
  // Absolute asset URLs, so the copies of the root document in sub-folders load the same files.
  base: '/',
  plugins: [vue(), prerenderedPages()],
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
