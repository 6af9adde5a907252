import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { fixedAssets, ownChunk, PAGE_BUILD } from './vite.shared';

// The installer's page, built apart into dist-setup under the fixed names the
// installer serves: index.html, setup.js, fluid.js, icon.png and the two
// Manrope files.
const FIXED_FILES: [string, string][] = [
  ['icon.png', resolve(__dirname, 'src/assets/logo.png')],
  ['manrope-latin.woff2', resolve(__dirname, 'node_modules/@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2')],
  ['manrope-cyrillic.woff2', resolve(__dirname, 'node_modules/@fontsource-variable/manrope/files/manrope-cyrillic-wght-normal.woff2')],
];

export default defineConfig({
  root: resolve(__dirname, 'setup'),
  base: '/',
  publicDir: false,
  plugins: [fixedAssets('cv-setup-files', FIXED_FILES)],
  define: { __APP_VERSION__: JSON.stringify('1.0.0') },
  build: {
    outDir: resolve(__dirname, 'dist-setup'),
    ...PAGE_BUILD,
    rollupOptions: {
      input: { setup: resolve(__dirname, 'setup/index.html') },
      output: {
        entryFileNames: 'setup.js',
        chunkFileNames: '[name].js',
        assetFileNames: '[name][extname]',
        manualChunks: ownChunk('/src/setup/fluid.ts', 'fluid'),
      },
    },
  },
});
