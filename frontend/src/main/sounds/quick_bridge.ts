// Window main's side of the quick window: it answers the quick page's
// queries, scope lists and favourites from the sound sections' lists. The
// footage section answers through `quickSectionHandlers` (its own file).
import { emit, listen } from '../../ipc';
import { quickAnswer, quickRow, quickScopes, type QuickScope, type Section } from '../../lib/sound_list';
import { hooks } from '../services';
import { libraryFor } from './library';
import { playerVolume } from './player';
import { quickFavourite } from './screen';
import { searchMusic, meaningAvailable, HIT } from './ai';
import { sfxAiSearch } from '../../commands/aisearch';

export interface QuickQuery { id: number; q: string; section: string | null; scopes: Record<string, QuickScope>; open: boolean }

// Sections other than the sounds register here, or answer the events
// themselves ("footage"): either way the sounds never answer for them.
export const quickSectionHandlers: Record<string, {
  query: (q: QuickQuery) => void | Promise<void>;
  scopes: (section: string) => void | Promise<void>;
  fav?: (key: string, on: boolean) => void | Promise<void>;
}> = {};

let lastId = 0;
let meaningTimer: ReturnType<typeof setTimeout> | null = null;

function lang(): string {
  try {
    return localStorage.getItem('app_lang') === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

async function answer(q: QuickQuery): Promise<void> {
  const section: Section = q.section === 'music' || q.section === 'sfx' ? q.section : hooks.soundSection();
  const lib = await libraryFor(section);
  if (q.id !== lastId) return;
  const scope = q.scopes?.[section] ?? null;
  const text = (q.q ?? '').trim();
  const a = quickAnswer(lib.items, lib.index, lib.meta, section, text, scope);
  const sem = text.length >= 3 && (section === 'music' || (lib.analysed && meaningAvailable()));
  await emit('quick-results', {
    id: q.id, q: text, total: a.total, section, vol: playerVolume(), lib: a.lib, lang: lang(), sem, scanning: false,
    scope: scope ?? { k: 'all', id: '', name: '' }, items: a.items,
  });
  if (!sem) return;
  meaningTimer = setTimeout(() => void appendMeaning(q.id, text, section, new Set(a.items.map((r) => r.path))), 350);
}

async function appendMeaning(id: number, text: string, section: Section, listed: Set<string>): Promise<void> {
  const still = () => id === lastId;
  const lib = await libraryFor(section);
  let paths: string[] = [];
  if (section === 'music') {
    const r = await searchMusic(text, false, still);
    if (!r) return;
    const cloud = new Set(r.cloud);
    paths = lib.items.filter((it) => it.cloud && cloud.has(it.cloud.file)).map((it) => it.path);
  } else {
    try {
      const res = await sfxAiSearch(text, 200);
      paths = (res.items ?? []).filter((r) => Number(r[1]) >= HIT).map((r) => r[0]);
    } catch {
      return;
    }
  }
  if (!still()) return;
  const byPath = new Map(lib.items.map((it) => [it.path, it]));
  const items = paths.map((p) => byPath.get(p)).filter((it): it is NonNullable<typeof it> => !!it && !listed.has(it.path));
  await emit('quick-results', { id, q: text, section, append: true, lib: 0, items: items.map((it) => quickRow(it, lib.meta)) });
}

// null: the quick page never chose one, and the current sound section answers.
function isSoundSection(s: string | null | undefined): boolean {
  return s === null || s === undefined || s === 'sfx' || s === 'music';
}

export function initQuickBridge(): void {
  listen<QuickQuery>('quick-query', ({ payload }) => {
    if (!payload || typeof payload.id !== 'number') return;
    lastId = payload.id;
    if (meaningTimer) clearTimeout(meaningTimer);
    const own = payload.section ? quickSectionHandlers[payload.section] : undefined;
    if (own) void own.query(payload);
    else if (isSoundSection(payload.section)) void answer(payload).catch((e) => console.warn('quick-query', e));
  });
  listen<{ section: string }>('quick-scopes', ({ payload }) => {
    const s = payload?.section;
    if (s && quickSectionHandlers[s]) {
      void quickSectionHandlers[s].scopes(s);
      return;
    }
    if (!isSoundSection(s)) return;
    const section: Section = s === 'music' ? 'music' : 'sfx';
    void libraryFor(section).then((lib) => emit('quick-scopes-res', {
      section, total: lib.items.length, scopes: quickScopes(lib.items, lib.meta, lib.sources),
    })).catch(() => {});
  });
  listen<{ key: string; section: string; on: boolean }>('quick-fav', ({ payload }) => {
    if (!payload?.key) return;
    const own = quickSectionHandlers[payload.section]?.fav;
    if (own) void own(payload.key, !!payload.on);
    else if (isSoundSection(payload.section)) void quickFavourite(payload.section === 'music' ? 'music' : 'sfx', payload.key, !!payload.on);
  });
}
