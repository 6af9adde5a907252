// Each section's list, metadata and search index, loaded on demand and kept
// for the quick window's questions (120 s); the screen reloads on opening.
import * as cmd from '../../commands/sounds';
import { listen } from '../../ipc';
import { sfxAiLoad } from '../../commands/aisearch';
import { getAiEnabled } from '../../commands/settings';
import { applyAnalysis, emptyMetadata, indexItems, toItems, type Section, type SoundItem } from '../../lib/sound_list';
import type { SearchIndex } from '../../lib/sound_search';

export interface Library {
  section: Section;
  items: SoundItem[];
  meta: cmd.SfxMetadata;
  sources: string[];
  // Built when first asked for (and soon after each change, when idle):
  // favouriting in a big library never waits for it.
  readonly index: SearchIndex;
  invalidate(): void;
  loadedAt: number;
  error: string;
  // Sound rows of the analysis: the meaning search is ready once loaded.
  analysed: boolean;
  // Counts changes of the list's contents (durations, kinds, metadata).
  rev: number;
}

const QUICK_CACHE_MS = 120_000;
const libs = new Map<Section, Library>();
const loading = new Map<Section, Promise<Library>>();
const listeners = new Set<(section: Section) => void>();
let aiOn: boolean | null = null;

export function aiEnabled(): Promise<boolean> {
  if (aiOn !== null) return Promise.resolve(aiOn);
  return getAiEnabled().then((v) => (aiOn = !!v), () => (aiOn = false));
}

window.addEventListener('cv-ai-enabled', (e) => (aiOn = !!(e as CustomEvent<boolean>).detail));

// A drive of a source came or went: the loaded sections are read again.
listen<{ sections?: string[] }>('sfx-drives', ({ payload }) => {
  for (const section of payload?.sections ?? []) if (libs.has(section as Section)) void reloadLibraryFresh(section as Section);
});

export function onLibraryChange(fn: (section: Section) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function changed(section: Section): void {
  const lib = libs.get(section);
  if (lib) lib.rev++;
  for (const fn of listeners) fn(section);
}

export function cachedLibrary(section: Section): Library | undefined {
  return libs.get(section);
}

async function load(section: Section): Promise<Library> {
  const ai = await aiEnabled();
  const [rows, meta, sources] = await Promise.all([
    cmd.getSfxFiles(ai, section).then((r) => ({ ok: true as const, r }), (e) => ({ ok: false as const, e: String(e) })),
    cmd.loadSfxMetadata(section).catch(() => emptyMetadata()),
    cmd.getSfxPaths(section).catch(() => [] as string[]),
  ]);
  const m = { ...emptyMetadata(), ...meta };
  const items = rows.ok ? toItems(rows.r, m.names ?? {}) : [];
  const prev = libs.get(section);
  let index: SearchIndex | null = null;
  const lib: Library = {
    section, items, meta: m, sources, loadedAt: Date.now(), error: rows.ok ? '' : rows.e,
    analysed: prev?.analysed ?? false, rev: 0,
    get index() {
      return (index ??= indexItems(lib.items, lib.meta));
    },
    invalidate() {
      index = null;
      whenIdle(() => void lib.index);
    },
  };
  whenIdle(() => void lib.index);
  libs.set(section, lib);
  changed(section);
  if (rows.ok) void fillDurations(lib);
  void loadAnalysis(lib);
  return lib;
}

// Reloads now (a screen opening or a change on disk).
export function reloadLibrary(section: Section): Promise<Library> {
  const running = loading.get(section);
  if (running) return running;
  const p = load(section).finally(() => loading.delete(section));
  loading.set(section, p);
  return p;
}

// Reloads from what is on disk now: a load already under way may have read
// the metadata before it changed (the account's copy came in), so it is
// waited out and a new one made.
export async function reloadLibraryFresh(section: Section): Promise<Library> {
  const running = loading.get(section);
  if (running) await running.catch(() => undefined);
  return reloadLibrary(section);
}

// The quick window's road: a list younger than 120 s is good enough.
export function libraryFor(section: Section): Promise<Library> {
  const lib = libs.get(section);
  if (lib && Date.now() - lib.loadedAt < QUICK_CACHE_MS) return Promise.resolve(lib);
  return reloadLibrary(section);
}

function whenIdle(f: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(f, { timeout: 2000 });
  else setTimeout(f, 50);
}

async function fillDurations(lib: Library): Promise<void> {
  if (!lib.items.some((it) => !it.dur)) return;
  try {
    const durs = await cmd.sfxDurations(lib.section);
    let any = false;
    for (const it of lib.items) {
      const d = durs[it.path];
      if (!it.dur && typeof d === 'number') {
        it.dur = d;
        any = true;
      }
    }
    if (any) changed(lib.section);
  } catch { /* durations stay unknown */ }
}

// Kinds and music facts from the analysis, when the meaning search exists.
async function loadAnalysis(lib: Library): Promise<void> {
  if (!lib.sources.length) return;
  try {
    const res = await sfxAiLoad(lib.sources, lib.section === 'music');
    applyAnalysis(lib.items, res.items ?? [], lib.section === 'music');
    lib.analysed = (res.items?.length ?? 0) > 0;
    lib.invalidate();
    changed(lib.section);
  } catch { /* no analysis on this computer */ }
}

// After a change of collections, tags, favourites, kinds or names.
export async function saveMetadata(lib: Library): Promise<void> {
  lib.invalidate();
  changed(lib.section);
  await cmd.saveSfxMetadata(lib.meta, lib.section);
}
