import { defineConfig } from 'vite';
import { resolve } from 'node:path';

// The theme script runs as a classic script in the head of both pages, before
// the first paint, so it is built apart as one self-contained file with a
// fixed name.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: 'dist/assets',
    emptyOutDir: false,
    minify: true,
    lib: {
      entry: resolve(__dirname, 'src/theme/boot.ts'),
      formats: ['iife'],
      name: 'cvThemeBoot',
      fileName: () => 'theme.js',
    },
  },
});
