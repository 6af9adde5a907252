// The footage screen's algorithms without DOM: the page data kept in
// footage.json, loops and their frames, the batches of prepare, loop and
// thumbnail requests, sorting and grouping, the quick window's answers and
// the texts built from counts.

export interface Scrub { sheet: string; n: number; cols: number; fw: number; fh: number; dur: number }
export interface Loop { sheet: string; n: number; cols: number; fw: number; fh: number; fps: number }

export interface FootItem {
  id: string; path: string; name: string; source: string; dir: string; ext: string;
  size: number; mtime: number; still: boolean; w: number; h: number; fps: number | null; dur: number | null;
  codec: string; pix_fmt: string; alpha: boolean; black_bg: boolean; audio: boolean;
  poster: string; sprite: string; frames: number; fw: number; fh: number; preview: string;
  play_original: boolean; scrub: Scrub | null; view: string; ready: boolean; err: string;
  loop: Loop | null; inbox: string; at: number;
}

// `offline`: the folder can't be read or stands empty where a drive was; its
// items stay until it can be read again. `offline_dirs`: drives that were
// mounted below it and are unplugged now, their items kept likewise.
export interface FootSource { path: string; name: string; n: number; scanning: boolean; offline?: boolean; offline_dirs?: string[] }

// What the footage screen says of the folders that can't be read now: a
// source of its own, or a drive inside a source; '' when all are there.
export function offlineLine(sources: FootSource[]): string {
  const whole = sources.filter((x) => x.offline);
  const drives = sources.flatMap((x) => (x.offline ? [] : x.offline_dirs ?? []));
  const n = whole.length + drives.length;
  if (!n) return '';
  if (n > 1) return `Недоступно папок: ${n} — футажи сохранены`;
  if (whole.length) return `Папка «${whole[0].name}» недоступна — футажи сохранены`;
  const name = drives[0].replace(/\/+$/, '').split('/').pop() || drives[0];
  return `Диск «${name}» отключён — его футажи и превью сохранены`;
}
export interface FootageState {
  sources: FootSource[]; total: number; scanning: boolean;
  prep: { done: number; total: number; current: string };
  all: boolean; cache_bytes: number; cache_limit: number; cache_dir: string;
  available: boolean; full: boolean; stock_route: string; stock_direct: boolean | null;
  notice?: string;
}

// A preview job's progress line: its share done, 0..1; null for anything else.
export function progressShare(pct: unknown): number | null {
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return null;
  return Math.min(1, Math.max(0, pct));
}

export type ViewKind = 'grid' | 'list' | 'mosaic';
export type SortKey = 'new' | 'old' | 'name' | 'size' | 'dur';
export interface Collection { id: string; name: string; items: string[] }
export interface PageUi {
  view: ViewKind; size: number; msize: number; bg: 'dark' | 'check' | 'frame'; open: string[];
  src: string; lib: string; sort: SortKey; sortSet: boolean; loop: boolean; frame: boolean; autoplay: boolean;
}
export interface PageData {
  v: 1; collections: Collection[]; fav: string[]; used: Record<string, [number, number]>; ui: PageUi;
}

export const USED_MAX = 3000;
export const TILE_MIN = 140;
export const DEFAULT_COLLECTION = 'Подборка';

const str = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function defaultUi(): PageUi {
  return { view: 'grid', size: 220, msize: 180, bg: 'dark', open: [], src: 'all', lib: '', sort: 'new', sortSet: false, loop: false, frame: false, autoplay: true };
}

// Whatever footage.json held, as page data the screen can trust.
export function cleanPageData(raw: unknown): PageData {
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw as Record<string, unknown> : {};
  const cols: Collection[] = [];
  if (Array.isArray(o.collections)) {
    for (const c of o.collections) {
      if (!c || typeof c !== 'object') continue;
      const r = c as Record<string, unknown>;
      const id = str(r.id);
      if (!id || cols.some((x) => x.id === id)) continue;
      cols.push({ id, name: str(r.name).trim() || DEFAULT_COLLECTION, items: [...new Set(strs(r.items))] });
    }
  }
  const used: Record<string, [number, number]> = {};
  if (o.used && typeof o.used === 'object' && !Array.isArray(o.used)) {
    for (const [k, v] of Object.entries(o.used as Record<string, unknown>)) {
      if (Array.isArray(v) && v.length >= 2) used[k] = [num(v[0]), num(v[1])];
    }
  }
  const u = o.ui && typeof o.ui === 'object' ? o.ui as Record<string, unknown> : {};
  const d = defaultUi();
  const ui: PageUi = {
    view: u.view === 'list' || u.view === 'mosaic' || u.view === 'grid' ? u.view : d.view,
    size: Math.max(TILE_MIN, num(u.size, d.size)),
    msize: Math.max(TILE_MIN, num(u.msize, d.msize)),
    bg: u.bg === 'check' || u.bg === 'frame' || u.bg === 'dark' ? u.bg : d.bg,
    open: strs(u.open),
    src: str(u.src, d.src) || d.src,
    lib: str(u.lib),
    sort: (['new', 'old', 'name', 'size', 'dur'] as string[]).includes(str(u.sort)) ? u.sort as SortKey : d.sort,
    sortSet: u.sortSet === true,
    loop: u.loop === true,
    frame: u.frame === true,
    autoplay: u.autoplay !== false,
  };
  return { v: 1, collections: cols, fav: [...new Set(strs(o.fav))], used: trimUsed(used), ui };
}

// At most `max` entries; the least recently used go first.
export function trimUsed(used: Record<string, [number, number]>, max = USED_MAX): Record<string, [number, number]> {
  const keys = Object.keys(used);
  if (keys.length <= max) return used;
  keys.sort((a, b) => used[b][1] - used[a][1]);
  const out: Record<string, [number, number]> = {};
  for (const k of keys.slice(0, max)) out[k] = used[k];
  return out;
}

export function bumpUsed(data: PageData, id: string, now: number): void {
  const was = data.used[id];
  data.used[id] = [(was?.[0] ?? 0) + 1, now];
  data.used = trimUsed(data.used);
}

export function toggleFav(data: PageData, id: string): boolean {
  const i = data.fav.indexOf(id);
  if (i >= 0) data.fav.splice(i, 1);
  else data.fav.unshift(id);
  return i < 0;
}

export function addToCollection(c: Collection, ids: string[]): number {
  let added = 0;
  for (const id of ids) if (!c.items.includes(id)) { c.items.push(id); added++; }
  return added;
}

// ---- loops ----

export const TICKS_PER_SECOND = 30;

// FNV-1a of the id: a stable number, so each tile starts its loop elsewhere.
export function idHash(id: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) {
    h ^= id.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export function loopFrame(tick: number, fps: number, n: number, id: string): number {
  if (n <= 0) return 0;
  const rate = fps > 0 ? fps : 10;
  return (Math.floor((tick * rate) / TICKS_PER_SECOND) + (idHash(id) % n)) % n;
}

// Where frame `f` of a sheet sits, in the sheet's own pixels.
export function sheetCell(f: number, cols: number, fw: number, fh: number): { x: number; y: number } {
  const c = Math.max(1, cols);
  return { x: (f % c) * fw, y: Math.floor(f / c) * fh };
}

// The sheet of an item's loop: its loop sheet, else its hover strip (one row).
export function loopSheet(item: FootItem): Loop | null {
  if (item.loop && item.loop.n > 0) return item.loop;
  if (item.sprite && item.frames > 0 && item.fw > 0) {
    return { sheet: item.sprite, n: item.frames, cols: item.frames, fw: item.fw, fh: item.fh, fps: 10 };
  }
  return null;
}

// Frame of the scrub sheet under a pointer at `frac` (0..1) of the tile.
export function scrubFrame(frac: number, n: number): number {
  if (n <= 0) return 0;
  return Math.min(n - 1, Math.max(0, Math.floor(frac * n)));
}

// ---- request batches ----

export const PREPARE_WAIT_MS = 120;
export const PREPARE_REPEAT_MS = 15_000;
export const LOOP_WAIT_MS = 400;
export const LOOP_TAKE = 40;

// Ids collected for one send; an id goes out at most once per `repeatMs`.
export class Batcher {
  private pending: string[] = [];
  private sent = new Map<string, number>();
  constructor(private repeatMs: number) {}
  // True when the id joins the batch.
  want(id: string, now: number): boolean {
    const last = this.sent.get(id);
    if (last !== undefined && now - last < this.repeatMs) return false;
    if (this.pending.includes(id)) return false;
    this.pending.push(id);
    return true;
  }
  take(now: number): string[] {
    const out = this.pending;
    this.pending = [];
    for (const id of out) this.sent.set(id, now);
    return out;
  }
  forget(id: string): void { this.sent.delete(id); }
  get size(): number { return this.pending.length; }
}

// The last `n` distinct ids, in the order they were last wanted.
export function lastDistinct(ids: string[], n = LOOP_TAKE): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (let i = ids.length - 1; i >= 0 && out.length < n; i--) {
    if (seen.has(ids[i])) continue;
    seen.add(ids[i]);
    out.push(ids[i]);
  }
  return out.reverse();
}

// ---- lists ----

export function sortItems(items: FootItem[], sort: SortKey): FootItem[] {
  const by = (a: FootItem, b: FootItem) => a.name.localeCompare(b.name, 'ru', { numeric: true });
  const out = items.slice();
  switch (sort) {
    case 'old': out.sort((a, b) => a.mtime - b.mtime || by(a, b)); break;
    case 'name': out.sort(by); break;
    case 'size': out.sort((a, b) => b.size - a.size || by(a, b)); break;
    case 'dur': out.sort((a, b) => (b.dur ?? 0) - (a.dur ?? 0) || by(a, b)); break;
    default: out.sort((a, b) => b.mtime - a.mtime || by(a, b));
  }
  return out;
}

// Day headings of the mosaic, newest day first; `offsetMin` is the page's
// time-zone offset (Date.getTimezoneOffset) so tests are not bound to one.
export function mosaicGroups(items: FootItem[], offsetMin: number): { day: string; items: FootItem[] }[] {
  const groups = new Map<string, FootItem[]>();
  for (const it of sortItems(items, 'new')) {
    const d = new Date((it.mtime - offsetMin * 60) * 1000).toISOString().slice(0, 10);
    const g = groups.get(d);
    if (g) g.push(it);
    else groups.set(d, [it]);
  }
  return [...groups].map(([day, list]) => ({ day, items: list }));
}

export function searchText(it: FootItem): string {
  return `${it.name} ${it.dir} ${it.ext} ${it.source.split(/[\\/]/).pop() ?? ''}`.toLowerCase();
}

export function words(q: string): string[] {
  return q.toLowerCase().split(/\s+/).filter(Boolean);
}

export function matches(it: FootItem, q: string): boolean {
  const t = searchText(it);
  return words(q).every((w) => t.includes(w));
}

// Items of one place of the side panel.
export type Place = { k: 'all' } | { k: 'fav' } | { k: 'coll'; id: string } | { k: 'dir'; id: string } | { k: 'inbox' };

export function inPlace(items: FootItem[], place: Place, data: PageData): FootItem[] {
  switch (place.k) {
    case 'fav': {
      const byId = new Map(items.map((i) => [i.id, i]));
      return data.fav.map((id) => byId.get(id)).filter((i): i is FootItem => !!i);
    }
    case 'coll': {
      const c = data.collections.find((x) => x.id === place.id);
      if (!c) return [];
      const byId = new Map(items.map((i) => [i.id, i]));
      return c.items.map((id) => byId.get(id)).filter((i): i is FootItem => !!i);
    }
    case 'dir': {
      const slash = place.id.endsWith('/') ? place.id : place.id + '/';
      return items.filter((i) => i.path.startsWith(slash));
    }
    case 'inbox': return items.filter((i) => i.source === 'inbox');
    default: return items.filter((i) => i.source !== 'inbox' && !!i.path);
  }
}

// ---- the quick window ----

export interface QuickScope { k: string; id?: string; name?: string }
export interface QuickFootageItem {
  ft: 1; key: string; path: string; name: string; still: boolean; ext: string; dur: number; w: number; h: number;
  alpha: boolean; err: string; thumb: string; pic: string; vsrc: string; res: string; sprite: string; frames: number;
  sub: string; fav: boolean; used: boolean; grp: string;
}

export const QUICK_WANT_MAX = 80;

export function resLabel(w: number, h: number): string {
  const m = Math.min(w, h);
  if (!m) return '';
  if (m >= 2160) return '4K';
  if (m >= 1440) return '2K';
  if (m >= 1080) return 'HD';
  return `${m}p`;
}

// `toUrl` turns a file path into the page's address of it.
export function quickItem(it: FootItem, data: PageData, grp: string, toUrl: (p: string) => string): QuickFootageItem {
  const vsrc = it.view || (it.play_original ? it.path : it.preview);
  return {
    ft: 1, key: it.id, path: it.path, name: it.name, still: it.still, ext: it.ext.toUpperCase(),
    dur: it.dur ?? 0, w: it.w, h: it.h, alpha: it.alpha, err: it.err,
    thumb: it.poster ? toUrl(it.poster) : '', pic: it.still ? toUrl(it.path) : '',
    vsrc: vsrc && !it.still ? toUrl(vsrc) : '', res: resLabel(it.w, it.h),
    sprite: it.sprite ? toUrl(it.sprite) : '', frames: it.frames,
    sub: it.dir || (it.source.split(/[\\/]/).pop() ?? ''), fav: data.fav.includes(it.id), used: !!data.used[it.id], grp,
  };
}

// The footage section's answer to a quick query: matches by score (3 the
// whole query in the name, 2 every word in the name, 1 elsewhere), newest
// first on ties; without a query and in scope "all" the newest inbox items,
// favourites, items used before, then the rest.
export function quickFootage(items: FootItem[], q: string, scope: QuickScope | null, data: PageData,
  toUrl: (p: string) => string): { total: number; items: QuickFootageItem[] } {
  const place: Place = !scope || scope.k === 'all' || !scope.k ? { k: 'all' }
    : scope.k === 'fav' ? { k: 'fav' }
      : scope.k === 'inbox' ? { k: 'inbox' }
        : scope.k === 'coll' ? { k: 'coll', id: scope.id ?? '' }
          : scope.k === 'dir' ? { k: 'dir', id: scope.id ?? '' } : { k: 'all' };
  const all = place.k === 'all' ? items.filter((i) => !!i.path) : inPlace(items, place, data);
  const query = q.trim().toLowerCase();
  const newest = (a: FootItem, b: FootItem) => (b.at || b.mtime) - (a.at || a.mtime) || a.name.localeCompare(b.name);
  if (query) {
    const ws = words(query);
    const scored: { it: FootItem; s: number }[] = [];
    for (const it of all) {
      if (!matches(it, query)) continue;
      const name = it.name.toLowerCase();
      const s = name.includes(query) ? 3 : ws.every((w) => name.includes(w)) ? 2 : 1;
      scored.push({ it, s });
    }
    scored.sort((a, b) => b.s - a.s || newest(a.it, b.it));
    return { total: all.length, items: scored.map((x) => quickItem(x.it, data, '', toUrl)) };
  }
  if (place.k !== 'all') {
    const list = place.k === 'fav' || place.k === 'coll' ? all : all.slice().sort(newest);
    return { total: all.length, items: list.map((it) => quickItem(it, data, '', toUrl)) };
  }
  const byId = new Map(all.map((i) => [i.id, i]));
  const taken = new Set<string>();
  const inbox = all.filter((i) => i.source === 'inbox').sort(newest).slice(0, 8);
  inbox.forEach((i) => taken.add(i.id));
  const fav = data.fav.map((id) => byId.get(id)).filter((i): i is FootItem => !!i && !taken.has(i.id));
  fav.forEach((i) => taken.add(i.id));
  const used = Object.entries(data.used).sort((a, b) => b[1][1] - a[1][1]).map(([id]) => byId.get(id))
    .filter((i): i is FootItem => !!i && !taken.has(i.id)).slice(0, 100);
  used.forEach((i) => taken.add(i.id));
  const rest = all.filter((i) => !taken.has(i.id) && i.source !== 'inbox').sort(newest);
  const heads = inbox.length + fav.length + used.length > 0;
  const out = [
    ...inbox.map((i) => quickItem(i, data, 'inbox', toUrl)),
    ...fav.map((i) => quickItem(i, data, 'fav', toUrl)),
    ...used.map((i) => quickItem(i, data, 'used', toUrl)),
    ...rest.map((i) => quickItem(i, data, heads ? 'all' : '', toUrl)),
  ];
  return { total: all.length, items: out };
}

// The first known ids of a quick window's wish, at most 80.
export function quickWanted(ids: unknown, known: (id: string) => boolean): string[] {
  return strs(ids).filter(known).slice(0, QUICK_WANT_MAX);
}

// ---- texts ----

export function formatSize(bytes: number): string {
  if (bytes >= 1 << 30) return `${(bytes / (1 << 30)).toFixed(1).replace('.', ',')} ГБ`;
  if (bytes >= 1 << 20) return `${Math.round(bytes / (1 << 20))} МБ`;
  if (bytes >= 1 << 10) return `${Math.round(bytes / (1 << 10))} КБ`;
  return `${bytes} Б`;
}

export function formatDur(sec: number | null): string {
  if (sec === null || !Number.isFinite(sec) || sec <= 0) return '';
  const s = Math.round(sec);
  const m = Math.floor(s / 60);
  return `${m}:${String(s % 60).padStart(2, '0')}`;
}

export function galleryFooter(selected: number, total: number, bytes: number): string {
  return `Выбрано ${selected} из ${total} · ${formatSize(bytes)}`;
}

export function excludeSavedText(name: string, taken: number, total: number): string {
  if (taken >= total) return `Из «${name}» Studio берёт всё`;
  return `Из «${name}» Studio берёт ${taken} из ${total} — остальное ушло из Footage, файлы на диске на месте`;
}

export function dragHint(target: { k: 'coll'; name: string } | { k: 'cutout' }, still: boolean): string {
  if (target.k === 'coll') return `В подборку «${target.name}»`;
  return still ? 'Вырезать фон' : 'Вырезать фон из кадра';
}

export function isWithin(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

export function isExcluded(path: string, exclude: string[]): boolean {
  return exclude.some((x) => isWithin(path, x));
}

// The folder gallery's exclusions after a choice: earlier ones that cover no
// chosen file are kept as they are (folders stay folders), then every listed
// file left out that none of them covers.
export function exclusionsFor(listed: string[], selected: Set<string>, before: string[]): string[] {
  const listedSet = new Set(listed);
  const chosen = listed.filter((p) => selected.has(p));
  const kept = before.filter((b) => !listedSet.has(b) && !chosen.some((p) => isWithin(p, b)));
  const out = kept.slice();
  for (const p of listed) if (!selected.has(p) && !kept.some((b) => isWithin(p, b))) out.push(p);
  return out;
}

// Recent listings of the gallery, the last `max` folders.
export class Recent<T> {
  private m = new Map<string, T>();
  constructor(private max = 6) {}
  get(k: string): T | undefined {
    const v = this.m.get(k);
    if (v !== undefined) { this.m.delete(k); this.m.set(k, v); }
    return v;
  }
  set(k: string, v: T): void {
    this.m.delete(k);
    this.m.set(k, v);
    while (this.m.size > this.max) this.m.delete(this.m.keys().next().value as string);
  }
  get size(): number { return this.m.size; }
}

// The line under a quick tile: "Вы брали" for a clip used before, the
// extension of a picture or the duration of a video, the resolution, and
// "прозрачный" for a clip with alpha.
export function quickTileLine(it: QuickFootageItem): string {
  const bits = [it.used ? 'Вы брали' : '', it.still ? it.ext : formatDur(it.dur) || it.ext, it.res, it.alpha ? 'прозрачный' : ''];
  return bits.filter(Boolean).join(' · ');
}
