// The fonts screen without the page: catalogue cleaning, places, filters,
// sort and search, the stored preferences, the family details and the
// texts of its notices.

export interface CatalogFile { style?: string; weight?: number; italic?: boolean; url?: string; zip_url?: string }
export interface CatalogFamily {
  id: string;
  name: string;
  category?: string;
  tags?: string[];
  cyrillic?: boolean;
  popularity?: number;
  designer?: string;
  license?: string;
  license_url?: string | null;
  license_note?: string;
  commercial?: string;
  attribution?: string;
  page_url?: string;
  author_url?: string;
  search?: string;
  install?: boolean;
  needs_signup?: boolean;
  styles?: number;
  variable?: boolean;
  note?: string;
  feel?: Record<string, number>;
  similar?: string[];
  files?: CatalogFile[];
  preview_url?: string;
  preview_img?: string;
  preview_wh?: number[];
}
export interface CatalogOccasion { id: string; name: string; desc?: string; families: string[] }
export interface FontsCatalog {
  v?: unknown;
  tag_names?: Record<string, string>;
  occasions?: CatalogOccasion[];
  families?: unknown[];
  from?: string;
}
export interface FontsState {
  installed: Record<string, { at: unknown; files: number; paths: string[] }>;
  system: string[];
  favs: unknown[];
  dir: string;
}
export interface PreviewFile { style: string; weight: unknown; italic: unknown; path: string }
export interface InstallReply { ok: boolean; files: number; resolve_running: boolean; resolve_live: boolean }
export interface RemoveReply { ok: boolean; locked: number; resolve_running: boolean }
export interface Progress { id: string; done: number; total: number; end?: boolean }

export interface Cleaned { families: CatalogFamily[]; occasions: CatalogOccasion[]; tagNames: Record<string, string> }

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

// A downloaded catalogue may carry any shape: the lists the page walks are
// lists of the right kind, the popularity a number.
function normalised(f: CatalogFamily): CatalogFamily {
  return {
    ...f,
    tags: strings(f.tags),
    similar: strings(f.similar),
    files: Array.isArray(f.files) ? f.files.filter((x) => x && typeof x === 'object') : [],
    popularity: typeof f.popularity === 'number' && Number.isFinite(f.popularity) ? f.popularity : 0,
    category: typeof f.category === 'string' ? f.category : undefined,
  };
}

// Families without id or name are dropped; occasions keep only families
// that exist.
export function cleanCatalog(c: FontsCatalog | null | undefined): Cleaned {
  const families: CatalogFamily[] = [];
  const seen = new Set<string>();
  for (const f of Array.isArray(c?.families) ? c!.families : []) {
    const fam = f as CatalogFamily;
    if (!fam || typeof fam.id !== 'string' || !fam.id || typeof fam.name !== 'string' || !fam.name) continue;
    if (seen.has(fam.id)) continue;
    seen.add(fam.id);
    families.push(normalised(fam));
  }
  const occasions = (Array.isArray(c?.occasions) ? c!.occasions : [])
    .filter((o) => o && typeof o.id === 'string' && typeof o.name === 'string')
    .map((o) => ({ ...o, families: (Array.isArray(o.families) ? o.families : []).filter((id) => seen.has(id)) }))
    .filter((o) => o.families.length > 0);
  const tagNames = c?.tag_names && typeof c.tag_names === 'object' ? c.tag_names : {};
  return { families, occasions, tagNames };
}

export type Place =
  | { kind: 'all' } | { kind: 'installed' } | { kind: 'favs' } | { kind: 'recent' } | { kind: 'occasion'; id: string };

// ---- stored preferences ----

export type SortKey = 'popular' | 'name' | 'styles';
export type PreviewMode = 'text' | 'name' | 'abc';
// Tag ids and category keys the gallery is narrowed to.
export interface Filters { tags: string[]; cats: string[] }
// The switches beside the tags: Cyrillic letters, one-click install,
// allowed in commercial videos.
export interface SupFilters { cyr: boolean; oneClick: boolean; commercial: boolean }

export interface Prefs {
  filters: Filters;
  sort: SortKey;
  mode: PreviewMode;
  text: string;
  light: boolean;
  recent: string[];
  occN: Record<string, number>;
  sup: SupFilters;
}

export const DEFAULT_TEXT = 'Съешь же ещё этих мягких французских булок';
export const RECENT_MAX = 12;
const SORTS: SortKey[] = ['popular', 'name', 'styles'];
const MODES: PreviewMode[] = ['text', 'name', 'abc'];

// Browser-storage key of each preference.
export const PREF_KEYS: Record<keyof Prefs, string> = {
  filters: 'fonts_filters', sort: 'fonts_sort', mode: 'fonts_mode', text: 'fonts_text',
  light: 'fonts_light', recent: 'fonts_recent', occN: 'fonts_occ_n', sup: 'fonts_sup_flt',
};

const texts = (v: unknown): string[] => (Array.isArray(v) ? [...new Set(v.filter((x): x is string => typeof x === 'string' && x !== ''))] : []);

function parse(raw: string | null): unknown {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

// Whatever the storage holds (hand-edited, older builds), the page gets
// values of the right shape.
export function readPrefs(get: (key: string) => string | null): Prefs {
  const v = (k: keyof Prefs) => parse(get(PREF_KEYS[k]));
  const f = v('filters') as Partial<Filters> | undefined;
  const sort = v('sort');
  const mode = v('mode');
  const text = v('text');
  const occ = v('occN');
  const occN: Record<string, number> = {};
  if (occ && typeof occ === 'object' && !Array.isArray(occ)) {
    for (const [k, n] of Object.entries(occ)) if (typeof n === 'number' && Number.isFinite(n) && n > 0) occN[k] = Math.floor(n);
  }
  const s = v('sup') as Partial<SupFilters> | undefined;
  const sup = s && typeof s === 'object' ? s : {};
  return {
    filters: { tags: texts(f?.tags), cats: texts(f?.cats) },
    sort: SORTS.includes(sort as SortKey) ? (sort as SortKey) : 'popular',
    mode: MODES.includes(mode as PreviewMode) ? (mode as PreviewMode) : 'text',
    text: typeof text === 'string' && text.trim() ? text : DEFAULT_TEXT,
    light: v('light') === true,
    recent: texts(v('recent')).slice(0, RECENT_MAX),
    occN,
    sup: { cyr: sup.cyr === true, oneClick: sup.oneClick === true, commercial: sup.commercial === true },
  };
}

// The family opened last goes first, once.
export function pushRecent(recent: string[], id: string): string[] {
  return [id, ...recent.filter((x) => x !== id)].slice(0, RECENT_MAX);
}

export function bumpOccasion(counts: Record<string, number>, id: string): Record<string, number> {
  return { ...counts, [id]: (counts[id] ?? 0) + 1 };
}

// Occasions opened most often first; the catalogue's order otherwise.
export function orderOccasions(occasions: CatalogOccasion[], counts: Record<string, number>): CatalogOccasion[] {
  return occasions.map((o, i) => ({ o, i, n: counts[o.id] ?? 0 })).sort((a, b) => b.n - a.n || a.i - b.i).map((x) => x.o);
}

// ---- filtering ----

export interface View { place: Place; query: string; filters: Filters; sup: SupFilters; sort: SortKey; recent: string[] }

export function viewOf(place: Place, query = '', p: Partial<Pick<View, 'filters' | 'sup' | 'sort' | 'recent'>> = {}): View {
  return {
    place, query,
    filters: p.filters ?? { tags: [], cats: [] },
    sup: p.sup ?? { cyr: false, oneClick: false, commercial: false },
    sort: p.sort ?? 'popular',
    recent: p.recent ?? [],
  };
}

export function installable(f: CatalogFamily): boolean {
  return f.install !== false && (f.files?.length ?? 0) > 0;
}

export function styleCount(f: CatalogFamily): number {
  return f.files?.length || (typeof f.styles === 'number' ? f.styles : 0);
}

// "personal" and "unknown" terms are not for commercial videos; the families
// the program installs itself come under free licences.
function commercialOk(f: CatalogFamily): boolean {
  if (f.commercial === undefined) return installable(f);
  return f.commercial === 'yes';
}

function placeList(c: Cleaned, state: FontsState | null, v: View): CatalogFamily[] {
  const byId = new Map(c.families.map((f) => [f.id, f]));
  const ids = (list: unknown[]) => list.map((id) => (typeof id === 'string' ? byId.get(id) : undefined)).filter((f): f is CatalogFamily => !!f);
  const p = v.place;
  if (p.kind === 'installed') return c.families.filter((f) => state?.installed[f.id] || state?.system.includes(f.id));
  if (p.kind === 'favs') return ids(state?.favs ?? []);
  if (p.kind === 'recent') return ids(v.recent);
  if (p.kind === 'occasion') return ids(c.occasions.find((o) => o.id === p.id)?.families ?? []);
  return c.families;
}

function matchesQuery(f: CatalogFamily, words: string[]): boolean {
  if (!words.length) return true;
  const hay = `${f.name} ${f.search ?? ''} ${f.designer ?? ''}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

function matchesSup(f: CatalogFamily, s: SupFilters): boolean {
  return (!s.cyr || f.cyrillic === true) && (!s.oneClick || installable(f)) && (!s.commercial || commercialOk(f));
}

// Categories are alternatives (a family has one); tags narrow together.
function matchesFilters(f: CatalogFamily, fl: Filters): boolean {
  if (fl.cats.length && !fl.cats.includes(f.category ?? '')) return false;
  return fl.tags.every((t) => f.tags?.includes(t));
}

const collator = new Intl.Collator('ru', { sensitivity: 'base', numeric: true });

// The families a place shows after search, switches and tags. Favourites
// and recent families keep their own order (newest first), an occasion its
// chosen order unless another sort is asked for; everything else is sorted.
export function visibleFamilies(c: Cleaned, state: FontsState | null, v: View): CatalogFamily[] {
  const words = v.query.toLowerCase().split(/\s+/).filter(Boolean);
  const list = placeList(c, state, v).filter((f) => matchesQuery(f, words) && matchesSup(f, v.sup) && matchesFilters(f, v.filters));
  const k = v.place.kind;
  if (k === 'favs' || k === 'recent') return list;
  if (k === 'occasion' && v.sort === 'popular') return list;
  const byPop = (a: CatalogFamily, b: CatalogFamily) => (b.popularity ?? 0) - (a.popularity ?? 0);
  if (v.sort === 'name') return list.sort((a, b) => collator.compare(a.name, b.name));
  if (v.sort === 'styles') return list.sort((a, b) => styleCount(b) - styleCount(a) || byPop(a, b));
  return list.sort(byPop);
}

export interface FilterChip { kind: 'cat' | 'tag'; key: string; label: string; n: number; on: boolean }

// The tag and category chips of the current place and search: what its
// families carry, most common first. A chip that is on stays even when
// nothing carries it any more, so it can be switched off.
export function filterChips(c: Cleaned, state: FontsState | null, v: View): FilterChip[] {
  const words = v.query.toLowerCase().split(/\s+/).filter(Boolean);
  const pool = placeList(c, state, v).filter((f) => matchesQuery(f, words) && matchesSup(f, v.sup));
  const cats = new Map<string, number>();
  const tags = new Map<string, number>();
  for (const f of pool) {
    if (f.category) cats.set(f.category, (cats.get(f.category) ?? 0) + 1);
    for (const t of new Set(f.tags ?? [])) tags.set(t, (tags.get(t) ?? 0) + 1);
  }
  for (const k of v.filters.cats) if (!cats.has(k)) cats.set(k, 0);
  for (const t of v.filters.tags) if (!tags.has(t)) tags.set(t, 0);
  const chips = (kind: 'cat' | 'tag', m: Map<string, number>, names: Record<string, string>, on: string[]) =>
    [...m].map(([key, n]) => ({ kind, key, label: typeof names[key] === 'string' ? names[key] : key, n, on: on.includes(key) }))
      .sort((a, b) => b.n - a.n || collator.compare(a.label, b.label));
  return [...chips('cat', cats, CATEGORY_NAMES, v.filters.cats), ...chips('tag', tags, c.tagNames, v.filters.tags)];
}

export function toggleFilter(fl: Filters, kind: 'cat' | 'tag', key: string): Filters {
  const flip = (list: string[]) => (list.includes(key) ? list.filter((x) => x !== key) : [...list, key]);
  return kind === 'cat' ? { ...fl, cats: flip(fl.cats) } : { ...fl, tags: flip(fl.tags) };
}

// ---- previews ----

const ABC_CYR = 'АаБбВвГгДдЕеЁёЖжЗзИиЙй';
const ABC_LAT = 'AaBbCcDdEeFfGgHhIiJj 0123456789';

export function sampleFor(mode: PreviewMode, fam: CatalogFamily, text: string): string {
  if (mode === 'name') return fam.name;
  if (mode === 'abc') return fam.cyrillic === false ? ABC_LAT : `${ABC_CYR} ${ABC_LAT}`;
  return text;
}

// A family the program can fetch is shown in its own face; one it cannot
// install, by the picture the front end carries for it.
export function previewKind(fam: CatalogFamily): 'face' | 'picture' | 'none' {
  if ((fam.files?.length ?? 0) > 0 || (typeof fam.preview_url === 'string' && fam.preview_url)) return 'face';
  return previewPicture(fam) ? 'picture' : 'none';
}

// Only the front end's own preview pictures: a downloaded catalogue cannot
// point the page at another address.
export function previewPicture(fam: CatalogFamily): { src: string; w: number; h: number } | null {
  const p = fam.preview_img;
  if (typeof p !== 'string' || !/^assets\/fonts_previews\/[A-Za-z0-9._-]+\.png$/.test(p) || p.includes('..')) return null;
  const wh = Array.isArray(fam.preview_wh) ? fam.preview_wh : [];
  const num = (x: unknown, d: number) => (typeof x === 'number' && Number.isFinite(x) && x > 0 ? x : d);
  return { src: `/${p}`, w: num(wh[0], 400), h: num(wh[1], 56) };
}

// The web-font name of a family's face; ids from a downloaded catalogue may
// hold anything, a CSS family name only these.
export function faceName(id: string, style?: number): string {
  const base = `cvf-${id.replace(/[^A-Za-z0-9_-]/g, '_')}`;
  return style === undefined ? base : `${base}-s${style}`;
}

// The label of one style of the detail view: "Bold Italic · 700".
export function styleLabel(f: PreviewFile): string {
  const name = f.style || (f.italic === true ? 'Italic' : 'Regular');
  return typeof f.weight === 'number' ? `${name} · ${f.weight}` : name;
}

// ---- the family's details ----

export interface DetailLink { kind: 'licence' | 'page' | 'author'; label: string; url: string }

const webAddress = (u: unknown): u is string => typeof u === 'string' && /^https?:\/\/[^\s]+$/i.test(u);

// The licence text, the family's page and its designer's page, when the
// catalogue gives them as web addresses.
export function detailLinks(fam: CatalogFamily): DetailLink[] {
  const links: DetailLink[] = [];
  if (webAddress(fam.license_url)) links.push({ kind: 'licence', label: 'Текст лицензии', url: fam.license_url });
  if (webAddress(fam.page_url)) links.push({ kind: 'page', label: 'Страница шрифта', url: fam.page_url });
  if (webAddress(fam.author_url)) links.push({ kind: 'author', label: 'Сайт автора', url: fam.author_url });
  return links;
}

export function commercialText(fam: CatalogFamily): string {
  if (fam.commercial === 'yes') return 'Можно в коммерческих роликах';
  if (fam.commercial === 'personal') return 'Только для личных проектов';
  if (fam.commercial === 'unknown') return 'Условия для коммерции не указаны — проверьте лицензию';
  return '';
}

// The short line under the name: category, styles, Cyrillic, variable
// (apart, so each part is translated on its own).
export function factsParts(fam: CatalogFamily): string[] {
  const n = styleCount(fam);
  return [
    CATEGORY_NAMES[fam.category ?? ''] ?? '',
    n ? `${n} ${plural(n, 'начертание', 'начертания', 'начертаний')}` : '',
    fam.cyrillic ? 'кириллица' : '',
    fam.variable ? 'вариативный' : '',
  ].filter(Boolean);
}

export function plural(n: number, one: string, few: string, many: string): string {
  const m10 = n % 10;
  const m100 = n % 100;
  if (m10 === 1 && m100 !== 11) return one;
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
  return many;
}

// The tags a family feels strongest, with their display names.
export function feelTags(fam: CatalogFamily, names: Record<string, string>): { key: string; label: string; n: number }[] {
  const feel = fam.feel && typeof fam.feel === 'object' ? fam.feel : {};
  const out = Object.entries(feel).filter(([, n]) => typeof n === 'number').map(([key, n]) => ({ key, label: names[key] ?? key, n }));
  const seen = new Set(out.map((x) => x.key));
  for (const t of fam.tags ?? []) if (!seen.has(t)) out.push({ key: t, label: names[t] ?? t, n: 0 });
  return out.sort((a, b) => b.n - a.n);
}

export function similarFamilies(c: Cleaned, fam: CatalogFamily): CatalogFamily[] {
  const byId = new Map(c.families.map((f) => [f.id, f]));
  return (Array.isArray(fam.similar) ? fam.similar : [])
    .map((id) => (id !== fam.id ? byId.get(id) : undefined))
    .filter((f): f is CatalogFamily => !!f);
}

// ---- notices ----

export function installedNotice(name: string, r: InstallReply): string {
  if (r.resolve_live) return `«${name}» установлен и уже в DaVinci: Text+ → Font`;
  if (r.resolve_running) return `«${name}» установлен. DaVinci открыт — перезапустите его, тогда шрифт появится в Text+ → Font`;
  return `«${name}» установлен. Уже в DaVinci: Text+ → Font`;
}

export function installErrorText(code: unknown): string {
  const c = String(code ?? '');
  if (c === 'net' || c.startsWith('http_')) return 'Не получилось скачать шрифт — проверьте интернет и попробуйте ещё раз';
  if (c === 'bad_sha') return 'Файл шрифта пришёл повреждённым — попробуйте ещё раз';
  return 'Шрифт не установился — попробуйте ещё раз';
}

export function removedNotice(name: string, r: RemoveReply): string {
  return r.locked > 0 ? `«${name}» удалён. Файл уйдёт с диска, когда его отпустит открытая программа` : `«${name}» удалён`;
}

export const CATEGORY_NAMES: Record<string, string> = {
  display: 'Акцидентный', sans: 'Без засечек', serif: 'С засечками', handwriting: 'Рукописный', mono: 'Моноширинный',
};
