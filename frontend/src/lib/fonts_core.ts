// The fonts screen without the page: catalogue cleaning, places and search,
// and the texts of its notices.

export interface CatalogFile { style?: string; weight?: number; italic?: boolean }
export interface CatalogFamily {
  id: string;
  name: string;
  category?: string;
  tags?: string[];
  cyrillic?: boolean;
  popularity?: number;
  designer?: string;
  license?: string;
  search?: string;
  install?: boolean;
  note?: string;
  files?: CatalogFile[];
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
    families.push(fam);
  }
  const occasions = (Array.isArray(c?.occasions) ? c!.occasions : [])
    .filter((o) => o && typeof o.id === 'string' && typeof o.name === 'string')
    .map((o) => ({ ...o, families: (Array.isArray(o.families) ? o.families : []).filter((id) => seen.has(id)) }))
    .filter((o) => o.families.length > 0);
  const tagNames = c?.tag_names && typeof c.tag_names === 'object' ? c.tag_names : {};
  return { families, occasions, tagNames };
}

export type Place = { kind: 'all' } | { kind: 'installed' } | { kind: 'favs' } | { kind: 'occasion'; id: string };

// The families a place shows, filtered by the search words, most popular
// first (favourites in their own order).
export function visibleFamilies(c: Cleaned, state: FontsState | null, place: Place, query: string): CatalogFamily[] {
  let list: CatalogFamily[];
  const byId = new Map(c.families.map((f) => [f.id, f]));
  if (place.kind === 'installed') list = c.families.filter((f) => state?.installed[f.id] || state?.system.includes(f.id));
  else if (place.kind === 'favs') list = (state?.favs ?? []).map((id) => (typeof id === 'string' ? byId.get(id) : undefined)).filter((f): f is CatalogFamily => !!f);
  else if (place.kind === 'occasion') list = (c.occasions.find((o) => o.id === place.id)?.families ?? []).map((id) => byId.get(id)!).filter(Boolean);
  else list = [...c.families].sort((a, b) => (b.popularity ?? 0) - (a.popularity ?? 0));
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return list;
  return list.filter((f) => {
    const hay = `${f.name} ${f.search ?? ''} ${f.designer ?? ''}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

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
