import { defineConfig, type Plugin } from 'vitest/config';
/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { plainNameFor } from './src/lib/plain_names';
import { fixedAssets, ownChunk, PAGE_BUILD } from './vite.shared';

// The running program's version comes from the one place the back end keeps it,
// so the pages and the program can never disagree about it.
function appVersion(): string {
  const header = readFileSync(resolve(__dirname, '../core/app_info.h'), 'utf8');
  const m = /kAppVersion\s*=\s*"([^"]+)"/.exec(header);
  if (!m) throw new Error('kAppVersion not found in core/app_info.h');
  return m[1];
}

// Pictures and fonts that styles and pages reference are also served under
// their plain name (logo.png beside logo-<hash>.png), so outside code and
// hand-written paths keep working whatever the build's hashes are.
function plainNames(): Plugin {
  return {
    name: 'cv-plain-names',
    apply: 'build',
    generateBundle(_options, bundle) {
      const taken = new Set(Object.keys(bundle));
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset') continue;
        const plain = plainNameFor(file.fileName);
        if (!plain || taken.has(plain)) continue;
        taken.add(plain);
        this.emitFile({ type: 'asset', fileName: plain, source: file.source });
      }
    },
  };
}

// The font catalogue under its fixed key is the very text the back end
// carries, taken from where the back end keeps it.
const FONTS_CATALOG = resolve(__dirname, '../fonts/builtin_catalog.json');

export default defineConfig({
  base: '/',
  plugins: [plainNames(), fixedAssets('cv-fonts-catalog', [['assets/fonts_catalog.json', FONTS_CATALOG]])],
  define: { __APP_VERSION__: JSON.stringify(appVersion()) },
  build: {
    outDir: 'dist',
    ...PAGE_BUILD,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        quick: resolve(__dirname, 'quick.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // The framework-interface module is its own chunk, shared by both pages.
        manualChunks: ownChunk('/src/ipc.ts', 'window'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Page tests load a whole page afresh per case: on a machine busy with
    // other builds that takes seconds, which is slowness, not failure.
    testTimeout: 60_000,
  },
});
