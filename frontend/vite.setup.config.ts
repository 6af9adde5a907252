import { defineConfig, type Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The installer's page, built apart into dist-setup under the fixed names the
// installer serves: index.html, setup.js, fluid.js, icon.png and the two
// Manrope files.
function fixedFiles(): Plugin {
  const files: [string, string][] = [
    ['icon.png', resolve(__dirname, 'src/assets/logo.png')],
    ['manrope-latin.woff2', resolve(__dirname, 'node_modules/@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2')],
    ['manrope-cyrillic.woff2', resolve(__dirname, 'node_modules/@fontsource-variable/manrope/files/manrope-cyrillic-wght-normal.woff2')],
  ];
  return {
    name: 'cv-setup-files',
    apply: 'build',
    generateBundle() {
      for (const [fileName, from] of files) this.emitFile({ type: 'asset', fileName, source: readFileSync(from) });
    },
  };
}

export default defineConfig({
  root: resolve(__dirname, 'setup'),
  base: '/',
  publicDir: false,
  plugins: [fixedFiles()],
  define: { __APP_VERSION__: JSON.stringify('1.0.0') },
  build: {
    outDir: resolve(__dirname, 'dist-setup'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { setup: resolve(__dirname, 'setup/index.html') },
      output: {
        entryFileNames: 'setup.js',
        chunkFileNames: '[name].js',
        assetFileNames: '[name][extname]',
        manualChunks(id) {
          if (id.includes('/src/setup/fluid.ts')) return 'fluid';
          return undefined;
        },
      },
    },
  },
});
