// The sound library's list without DOM: items from the listing's rows, the
// search fields, filters, sort, favourites, and the quick window's answers.
import type { SfxCategory, SfxCloudInfo, SfxFileRow, SfxMetadata } from '../commands/sounds';
import { buildIndex, searchIndex, type SearchField, type SearchIndex } from './sound_search';

export type Section = 'sfx' | 'music';

export interface MusicInfo { moods: string[]; genres: string[]; instr: string[]; bpm: number; energy: number | null }

export interface SoundItem {
  path: string;
  key: string;
  name: string;
  raw: string;
  sub: string;
  dir: string;
  source: string;
  ext: string;
  dur: number;
  peaks: string;
  kind: string;
  music?: MusicInfo;
  cloud?: SfxCloudInfo;
  trim?: { path: string; dur: number };
  score: number;
  last_used: number;
  added: number;
  pos: number;
  away?: boolean;
}

export const emptyMetadata = (): SfxMetadata => ({
  folders: [], tags: [], folder_associations: {}, tag_associations: {}, kind_hidden: [], kind_overrides: {}, disk_covers: {},
});

// The item's key: its path below its source, one "/" between parts. Names
// on Linux compare byte for byte: "A.wav" and "a.wav" are two sounds, and a
// "\" is a character of a name, no separator.
export function itemKey(rel: string): string {
  return rel.trim().replace(/\/+/g, '/');
}

// "door_knock-02 (final)" -> "door knock 02 (final)".
export function cleanName(raw: string): string {
  const s = raw.replace(/[_]+/g, ' ').replace(/(\S)-(\S)/g, '$1 $2').replace(/\s+/g, ' ').trim();
  return s || raw;
}

function parentOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : path;
}

// The source folder: the path without its part below the source.
function sourceOf(path: string, rel: string): string {
  const r = rel.replace(/\\/g, '/');
  const p = path.replace(/\\/g, '/');
  if (r && p.endsWith('/' + r)) return path.slice(0, path.length - r.length - 1);
  return parentOf(path);
}

const splitList = (s: string | string[] | undefined): string[] =>
  (Array.isArray(s) ? s : (s ?? '').split(/[,;/]/)).map((x) => x.trim()).filter(Boolean);

export function toItems(rows: SfxFileRow[], names: Record<string, string> = {}): SoundItem[] {
  return rows.map((r, pos) => {
    const key = itemKey(r.rel || r.name);
    const c = r.cloud;
    const raw = r.name;
    const item: SoundItem = {
      path: r.path, key, raw, name: names[key] || cleanName(raw), sub: r.sub ?? '', dir: parentOf(r.path),
      source: c ? '' : sourceOf(r.path, r.rel ?? ''), ext: r.ext ?? '', dur: r.dur || c?.dur || 0, peaks: c?.peaks ?? '',
      kind: c?.kind && c.kind !== 'sfx' ? c.kind : '', score: r.score ?? 0, last_used: r.last_used ?? 0, added: r.added ?? 0, pos,
    };
    if (c) {
      item.cloud = c;
      if (c.bpm || c.moods?.length || c.genres)
        item.music = { moods: c.moods ?? [], genres: splitList(c.genres), instr: [], bpm: c.bpm || 0, energy: c.energy ?? null };
    }
    if (r.trim?.path) item.trim = { path: r.trim.path, dur: r.trim.dur };
    if (r.away) item.away = true;
    return item;
  });
}

// Rows of the analysis ([path, dur, anchor, level, kind, kp] for sounds,
// [path, dur, moods, genres, bpm, energy, instruments] for music) fill in
// kinds and music facts the listing does not carry.
export function applyAnalysis(items: SoundItem[], rows: unknown[][], music: boolean): void {
  const byPath = new Map(items.map((i) => [i.path, i]));
  for (const row of rows) {
    if (!Array.isArray(row) || typeof row[0] !== 'string') continue;
    const it = byPath.get(row[0]);
    if (!it) continue;
    if (!it.dur && typeof row[1] === 'number') it.dur = row[1];
    if (music) {
      it.music = {
        moods: splitList(row[2] as string[]), genres: splitList(row[3] as string[]), bpm: Number(row[4]) || 0,
        energy: typeof row[5] === 'number' ? row[5] : null, instr: splitList(row[6] as string[]),
      };
    } else if (typeof row[4] === 'string') it.kind = row[4];
  }
}

export function kindOf(item: SoundItem, meta: SfxMetadata): string {
  return meta.kind_overrides[item.key] ?? item.kind;
}

// ---- page data: kind labels and Russian words for the music facts ----

export const KIND_LABELS: Record<string, string> = {
  impact: 'Удар', whoosh: 'Свист', transition: 'Переход', ambience: 'Атмосфера', foley: 'Шумы', ui: 'Интерфейс',
  voice: 'Голос', music: 'Музыка', riser: 'Нарастание', glitch: 'Глитч', nature: 'Природа', tech: 'Техника',
  cartoon: 'Мультяшный', animal: 'Животные', crowd: 'Толпа', weapon: 'Оружие', vehicle: 'Транспорт', other: 'Другое',
};

const SYNONYMS: Record<string, string> = {
  happy: 'весёлый радостный', sad: 'грустный печальный', calm: 'спокойный', epic: 'эпичный', dark: 'мрачный тёмный',
  energetic: 'энергичный бодрый', romantic: 'романтичный', tense: 'напряжённый', dramatic: 'драматичный',
  inspiring: 'вдохновляющий', chill: 'расслабленный', funny: 'смешной', mysterious: 'загадочный', angry: 'злой',
  rock: 'рок', pop: 'поп', electronic: 'электроника', ambient: 'эмбиент', classical: 'классика', jazz: 'джаз',
  cinematic: 'кино кинематографичный', lofi: 'лофай', hiphop: 'хипхоп', folk: 'фолк', orchestral: 'оркестр',
  piano: 'пианино фортепиано', guitar: 'гитара', drums: 'барабаны ударные', strings: 'струнные', synth: 'синтезатор',
  bass: 'бас', violin: 'скрипка', vocals: 'вокал голос', brass: 'духовые', flute: 'флейта',
};

const withSynonyms = (words: string[]): string => words.map((w) => `${w} ${SYNONYMS[w.toLowerCase()] ?? ''}`).join(' ');

// ---- favourites and collections ----

const FAV_NAMES = new Set(['favorite', 'favorites', 'избранное']);

export function favCollection(meta: SfxMetadata): SfxCategory | undefined {
  return meta.folders.find((f) => FAV_NAMES.has(f.name.trim().toLowerCase()));
}

export function isFav(meta: SfxMetadata, key: string): boolean {
  const fav = favCollection(meta);
  return !!fav && (meta.folder_associations[key] ?? []).includes(fav.name);
}

// Puts an item into a collection or takes it out; answers whether it is in.
export function toggleInCollection(meta: SfxMetadata, key: string, name: string, on?: boolean): boolean {
  const list = meta.folder_associations[key] ?? [];
  const has = list.includes(name);
  const want = on ?? !has;
  if (want && !has) meta.folder_associations[key] = [...list, name];
  if (!want && has) {
    const rest = list.filter((n) => n !== name);
    if (rest.length) meta.folder_associations[key] = rest;
    else delete meta.folder_associations[key];
  }
  return want;
}

// Favouriting without a favourites collection makes "Избранное" first.
export function setFav(meta: SfxMetadata, key: string, on: boolean): boolean {
  let fav = favCollection(meta);
  if (!fav) {
    if (!on) return false;
    fav = { name: 'Избранное', icon: '⭐', color: '#ffffff' };
    meta.folders.unshift(fav);
  }
  return toggleInCollection(meta, key, fav.name, on);
}

export function toggleTag(meta: SfxMetadata, key: string, tag: string): boolean {
  const list = meta.tag_associations[key] ?? [];
  const on = !list.includes(tag);
  if (on) meta.tag_associations[key] = [...list, tag];
  else if (list.length > 1) meta.tag_associations[key] = list.filter((t) => t !== tag);
  else delete meta.tag_associations[key];
  return on;
}

// ---- the search index ----

export function searchFields(item: SoundItem, meta: SfxMetadata): SearchField[] {
  const kind = kindOf(item, meta);
  const dirs = item.dir.split(/[\\/]/).filter(Boolean).slice(-2).join(' ');
  const f: SearchField[] = [
    { text: item.raw, weight: 1 },
    { text: `${kind} ${KIND_LABELS[kind] ?? ''}`, weight: 0.9 },
    { text: [...(meta.tag_associations[item.key] ?? []), ...(meta.folder_associations[item.key] ?? [])].join(' '), weight: 0.8 },
    { text: `${item.sub} ${dirs}`, weight: 0.6 },
  ];
  if (item.music) f.push({ text: withSynonyms([...item.music.moods, ...item.music.genres, ...item.music.instr]), weight: 0.7 });
  const c = item.cloud;
  if (c) f.push({ text: `${c.genres} ${c.descr} ${(c.moods ?? []).join(' ')} ${c.en}`, weight: 0.5 });
  return f;
}

export function indexItems(items: SoundItem[], meta: SfxMetadata): SearchIndex {
  return buildIndex(items.map((it) => ({ name: it.name, fields: searchFields(it, meta) })));
}

// ---- filters ----

export type Tempo = 'slow' | 'medium' | 'fast';
export type Energy = 'low' | 'medium' | 'high';

export function tempoOf(bpm: number): Tempo | null {
  if (!bpm) return null;
  return bpm < 90 ? 'slow' : bpm <= 120 ? 'medium' : 'fast';
}

export function energyOf(e: number | null | undefined): Energy | null {
  if (e === null || e === undefined) return null;
  return e <= 2 ? 'low' : e < 4 ? 'medium' : 'high';
}

export interface ListFilter {
  kind?: string;
  mood?: string;
  tempo?: Tempo;
  energy?: Energy;
  coll?: string;
  dir?: string;
  tags?: string[];
}

// The folder and everything below it, whichever separator the paths use;
// letter case counts.
export function isInside(path: string, folder: string): boolean {
  const p = path.replace(/\\/g, '/');
  const f = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  return p === f || p.startsWith(f + '/');
}

export function matchesFilter(it: SoundItem, f: ListFilter, meta: SfxMetadata): boolean {
  if (f.kind && kindOf(it, meta) !== f.kind) return false;
  if (f.mood && !(it.music?.moods ?? []).some((m) => m.toLowerCase() === f.mood!.toLowerCase())) return false;
  if (f.tempo && tempoOf(it.music?.bpm ?? 0) !== f.tempo) return false;
  if (f.energy && energyOf(it.music?.energy) !== f.energy) return false;
  if (f.coll && !(meta.folder_associations[it.key] ?? []).includes(f.coll)) return false;
  if (f.dir && !isInside(it.dir, f.dir)) return false;
  if (f.tags?.length) {
    const have = meta.tag_associations[it.key] ?? [];
    if (!f.tags.every((t) => have.includes(t))) return false;
  }
  return true;
}

// The list to show: filters, then the text search (best first) when typed.
// Without a filter no item is looked at twice: each look reads the section's
// records by the item's key, which costs more than the search itself.
export function visibleItems(items: SoundItem[], index: SearchIndex, query: string, f: ListFilter, meta: SfxMetadata): SoundItem[] {
  const any = hasFilter(f);
  if (!query.trim()) return any ? items.filter((it) => matchesFilter(it, f, meta)) : items.slice();
  const out: SoundItem[] = [];
  for (const r of searchIndex(index, query)) {
    const it = items[r.i];
    if (!any || matchesFilter(it, f, meta)) out.push(it);
  }
  return out;
}

export function hasFilter(f: ListFilter): boolean {
  return !!(f.kind || f.mood || f.tempo || f.energy || f.coll || f.dir || f.tags?.length);
}

// ---- sort ----

export type SortMode = 'rec' | 'name' | 'added' | 'popular' | 'dur' | 'tempo';
export interface SortState { m: SortMode; d: 1 | -1 }

export const SORT_LABELS: Record<SortMode, string> = {
  rec: 'Рекомендуемые', name: 'Название', added: 'Дата добавления', popular: 'Популярные', dur: 'Длительность', tempo: 'Темп',
};

export function sortModes(section: Section, ai: boolean): SortMode[] {
  const m: SortMode[] = ai ? ['rec'] : [];
  m.push('name', 'added', 'popular', 'dur');
  if (section === 'music') m.push('tempo');
  return m;
}

export const defaultSort = (ai: boolean): SortState => (ai ? { m: 'rec', d: 1 } : { m: 'name', d: 1 });

export function readSort(text: string | null, section: Section, ai: boolean): SortState {
  try {
    const s = JSON.parse(text ?? '') as SortState;
    if (sortModes(section, ai).includes(s.m) && (s.d === 1 || s.d === -1)) return { m: s.m, d: s.d };
  } catch { /* absent or damaged: the default */ }
  return defaultSort(ai);
}

// Choosing the current mode again reverses it.
export function chooseSort(cur: SortState, m: SortMode): SortState {
  return cur.m === m ? { m, d: cur.d === 1 ? -1 : 1 } : { m, d: m === 'added' || m === 'popular' ? -1 : 1 };
}

// A column header: its mode, the reverse, then the default.
export function cycleHeader(cur: SortState, m: SortMode, ai: boolean): SortState {
  if (cur.m !== m) return chooseSort(cur, m);
  const first = chooseSort({ m: 'rec', d: 1 }, m);
  return cur.d === first.d ? { m, d: first.d === 1 ? -1 : 1 } : defaultSort(ai);
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });
export const naturalCompare = (a: string, b: string): number => collator.compare(a, b);

function sortValue(it: SoundItem, m: SortMode): number | string | null {
  switch (m) {
    case 'name': return it.name;
    case 'added': return it.added || null;
    case 'dur': return it.dur || null;
    case 'tempo': return it.music?.bpm || null;
    default: return null;
  }
}

export function sortItems(items: SoundItem[], s: SortState): SoundItem[] {
  if (s.m === 'rec') return s.d === 1 ? items : [...items].reverse();
  const out = [...items];
  if (s.m === 'popular') {
    return out.sort((a, b) => s.d * (b.score - a.score) || b.last_used - a.last_used || a.pos - b.pos);
  }
  return out.sort((a, b) => {
    const va = sortValue(a, s.m);
    const vb = sortValue(b, s.m);
    if (va === null || vb === null) return va === vb ? a.pos - b.pos : va === null ? 1 : -1;
    const c = typeof va === 'string' ? naturalCompare(va, vb as string) : (va as number) - (vb as number);
    return s.d * c || a.pos - b.pos;
  });
}

// ---- texts ----

// Russian plural: 1 звук, 2 звука, 5 звуков.
export function pluralRu(n: number, one: string, few: string, many: string): string {
  const a = Math.abs(n) % 100;
  const b = a % 10;
  if (a > 10 && a < 20) return many;
  if (b === 1) return one;
  return b >= 2 && b <= 4 ? few : many;
}

export const soundsWord = (n: number, section: Section): string =>
  section === 'music' ? pluralRu(n, 'трек', 'трека', 'треков') : pluralRu(n, 'звук', 'звука', 'звуков');

export function fmtDur(sec: number | null | undefined): string {
  if (!sec || !Number.isFinite(sec) || sec <= 0) return '--:--';
  // Short sounds keep their tenths: a 0.4 s click is no "0:00".
  const tenths = Math.max(1, Math.round(sec * 10));
  if (tenths < 100) return `0:0${Math.floor(tenths / 10)}.${tenths % 10}`;
  const s = Math.round(sec);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// One decimal with a comma: 1.25 -> "1,3".
const secText = (s: number): string => (Math.round(s * 10) / 10).toFixed(1).replace('.', ',');

export function fileTrimNotice(r: { path?: string; lead: number; tail: number }): string {
  if (!r.path) return 'Тишины по краям нет — звук и так начинается сразу';
  const parts: string[] = [];
  if (r.lead >= 0.05) parts.push(`${secText(r.lead)} с в начале`);
  if (r.tail >= 0.05) parts.push(`${secText(r.tail)} с в конце`);
  return `Тишина обрезана: ${parts.length ? parts.join(', ') : 'совсем немного'}`;
}

export function folderTrimNotice(r: { total: number; cut: number; failed: number; saved: number }): string {
  if (!r.cut) return 'Тишины по краям не нашлось' + (r.failed ? ` · не прочитались: ${r.failed}` : '');
  return `Обрезано ${r.cut} из ${r.total} · убрано ${secText(r.saved)} с тишины` + (r.failed ? ` · не прочитались: ${r.failed}` : '');
}

// ---- dragging a selected part ----

const BAD_NAME_CHARS = /[\\/:*?"<>|]/g;

export function cropTargetName(item: SoundItem, nowMs: number): string {
  const file = item.path.split(/[\\/]/).pop() ?? '';
  const dot = file.lastIndexOf('.');
  const base = item.cloud ? item.name.replace(BAD_NAME_CHARS, '') : dot > 0 ? file.slice(0, dot) : file;
  const ext = dot > 0 ? file.slice(dot) : '.wav';
  return `${base}_${String(Math.floor(nowMs)).slice(-5)}${ext}`;
}

// ---- names that say nothing ----

const GENERIC = new Set(['audio', 'sound', 'sounds', 'track', 'file', 'new', 'record', 'recording', 'untitled', 'sample',
  'final', 'copy', 'take', 'clip', 'export', 'mix', 'master', 'version', 'img', 'vid', 'rec', 'dsc', 'mov', 'zvuk',
  'zvuki', 'звук', 'звуки', 'файл', 'запись', 'новый', 'новая', 'копия', 'трек', 'дубль']);

export function isUnclearName(name: string): boolean {
  const words = name.toLowerCase().match(/[a-zа-яё]+/g) ?? [];
  return !words.some((w) => w.length >= 3 && !GENERIC.has(w));
}

// ---- the quick window's answers ----

export interface QuickScope { k: 'fav' | 'coll' | 'dir' | 'inbox'; id: string; name: string }
export interface QuickRow {
  path: string; key: string; name: string; pk: string; cloud: { file: string; kind: string; url: string } | null;
  sub: string; dur: number; fav: boolean; used: boolean; grp: string;
}

const usedBefore = (it: SoundItem): boolean => it.last_used > 0 || it.score > 0;
const onDisk = (it: SoundItem, section: Section): boolean => !it.cloud || it.cloud.cached || section === 'sfx';

export function quickRow(it: SoundItem, meta: SfxMetadata, grp = ''): QuickRow {
  const c = it.cloud && !it.cloud.cached ? { file: it.cloud.file, kind: it.cloud.kind || 'music', url: it.cloud.url } : null;
  return {
    path: it.trim?.path ?? it.path, key: it.key, name: it.name, pk: it.cloud?.peaks ?? it.peaks ?? '', cloud: c,
    sub: it.sub || it.source.split(/[\\/]/).pop() || '', dur: it.trim?.dur ?? it.dur, fav: isFav(meta, it.key),
    used: usedBefore(it), grp,
  };
}

export function inScope(it: SoundItem, scope: QuickScope | null | undefined, meta: SfxMetadata): boolean {
  if (!scope) return true;
  if (scope.k === 'fav') return isFav(meta, it.key);
  if (scope.k === 'coll') return (meta.folder_associations[it.key] ?? []).includes(scope.id);
  if (scope.k === 'dir') return !it.cloud && isInside(it.dir, scope.id);
  return true;
}

export interface QuickAnswer { total: number; lib: number; items: QuickRow[] }

export function quickAnswer(items: SoundItem[], index: SearchIndex, meta: SfxMetadata, section: Section, q: string,
  scope: QuickScope | null | undefined): QuickAnswer {
  const pool = items.map((it, i) => ({ it, i })).filter(({ it }) => inScope(it, scope, meta));
  const counted = pool.filter(({ it }) => onDisk(it, section));
  const total = counted.length;
  if (q.trim()) {
    const allowed = new Set(counted.map((p) => p.i));
    const found = searchIndex(index, q);
    const scored = found.filter((r) => allowed.has(r.i)).map((r) => {
      const it = items[r.i];
      return { it, i: r.i, s: r.score + (isFav(meta, it.key) ? 0.2 : 0) + (usedBefore(it) ? 0.1 : 0) };
    }).sort((a, b) => b.s - a.s || a.i - b.i);
    const inPool = new Set(pool.map((p) => p.i));
    const lib = scored.length ? 0 : found.filter((r) => inPool.has(r.i) && !allowed.has(r.i)).length;
    return { total, lib, items: scored.map(({ it }) => quickRow(it, meta)) };
  }
  const list = counted.map((p) => p.it);
  if (!scope) {
    const favs = list.filter((it) => isFav(meta, it.key)).sort((a, b) => b.last_used - a.last_used);
    const rest = list.filter((it) => !isFav(meta, it.key));
    const recent = rest.filter((it) => it.last_used > 0).sort((a, b) => b.last_used - a.last_used);
    const top = rest.filter((it) => !it.last_used && it.score > 0).sort((a, b) => b.score - a.score);
    const later = [...recent.map((it) => quickRow(it, meta, 'recent')), ...top.map((it) => quickRow(it, meta, 'top'))].slice(0, 100);
    return { total, lib: 0, items: [...favs.map((it) => quickRow(it, meta, 'fav')), ...later] };
  }
  const favs = list.filter((it) => isFav(meta, it.key));
  const sorted = favs.length
    ? favs.sort((a, b) => b.last_used - a.last_used)
    : list.sort((a, b) => naturalCompare(a.sub, b.sub) || naturalCompare(a.name, b.name));
  return { total, lib: 0, items: sorted.map((it) => quickRow(it, meta)) };
}

export interface QuickScopeRow { k: string; id: string; name: string; n: number; title: string; lvl: number }

// Favourites, collections, then each source and its subfolders.
export function quickScopes(items: SoundItem[], meta: SfxMetadata, sources: string[]): QuickScopeRow[] {
  const out: QuickScopeRow[] = [];
  const fav = favCollection(meta);
  const count = (f: (it: SoundItem) => boolean) => items.filter(f).length;
  out.push({ k: 'fav', id: '', name: 'Избранное', n: count((it) => isFav(meta, it.key)), title: '', lvl: 0 });
  for (const c of meta.folders) {
    if (c === fav) continue;
    out.push({ k: 'coll', id: c.name, name: c.name, n: count((it) => (meta.folder_associations[it.key] ?? []).includes(c.name)), title: '', lvl: 0 });
  }
  for (const src of sources) {
    const mine = items.filter((it) => !it.cloud && isInside(it.dir, src));
    out.push({ k: 'dir', id: src, name: src.split(/[\\/]/).filter(Boolean).pop() ?? src, n: mine.length, title: src, lvl: 0 });
    const subs = new Map<string, number>();
    for (const it of mine) {
      const first = it.dir.length > src.length ? it.dir.slice(src.length + 1).split(/[\\/]/)[0] : '';
      if (first) subs.set(first, (subs.get(first) ?? 0) + 1);
    }
    for (const [name, n] of [...subs].sort((a, b) => naturalCompare(a[0], b[0]))) {
      const id = `${src.replace(/[\\/]+$/, '')}/${name}`;
      out.push({ k: 'dir', id, name, n, title: id, lvl: 1 });
    }
  }
  return out;
}
