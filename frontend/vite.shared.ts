import type { Plugin } from 'vite';
import { readFileSync } from 'node:fs';

// What both page builds share (the program's pages and the installer's).

// Files taken from where they are kept, emitted into the build under fixed
// names: [name in the build, file on disk].
export function fixedAssets(name: string, files: [string, string][]): Plugin {
  return {
    name,
    apply: 'build',
    generateBundle() {
      for (const [fileName, from] of files) this.emitFile({ type: 'asset', fileName, source: readFileSync(from) });
    },
  };
}

// Every file whole (no inlined assets), no preload polyfill, the folder
// emptied first.
export const PAGE_BUILD = { emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } } as const;

// Rollup's manualChunks: the module whose path holds `path` goes into a chunk
// of its own named `chunk`.
export function ownChunk(path: string, chunk: string): (id: string) => string | undefined {
  return (id) => (id.includes(path) ? chunk : undefined);
}
