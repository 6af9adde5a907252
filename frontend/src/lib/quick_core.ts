// The quick window without DOM: its stored section, scopes and size, the
// answer gate and the texts of an empty list.

export type QuickSection = 'sfx' | 'music' | 'footage';
export const QUICK_SECTIONS: QuickSection[] = ['sfx', 'music', 'footage'];

export interface Scope { k: string; id: string; name: string }
export type Scopes = Partial<Record<QuickSection, Scope>>;

export const PLACEHOLDERS: Record<QuickSection, string> = {
  sfx: 'Поиск по звукам', music: 'Поиск по музыке', footage: 'Поиск по футажам',
};

export function readSection(text: string | null): QuickSection | null {
  return QUICK_SECTIONS.includes(text as QuickSection) ? (text as QuickSection) : null;
}

export function readScopes(text: string | null): Scopes {
  try {
    const v = JSON.parse(text ?? '');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: Scopes = {};
    for (const s of QUICK_SECTIONS) {
      const e = v[s];
      if (e && typeof e === 'object' && ['fav', 'coll', 'dir', 'inbox'].includes(e.k))
        out[s] = { k: e.k, id: String(e.id ?? ''), name: String(e.name ?? '') };
    }
    return out;
  } catch {
    return {};
  }
}

// "all" is stored as the scope's absence.
export function withScope(scopes: Scopes, section: QuickSection, scope: Scope | null): Scopes {
  const out = { ...scopes };
  if (!scope || scope.k === 'all') delete out[section];
  else out[section] = scope;
  return out;
}

export const SIZE_LIMITS = { minW: 300, maxW: 760, minH: 256, maxH: 1000 };

export function clampSize(w: number, h: number): { w: number; h: number } {
  const L = SIZE_LIMITS;
  return {
    w: Math.round(Math.min(L.maxW, Math.max(L.minW, w || L.minW))),
    h: Math.round(Math.min(L.maxH, Math.max(L.minH, h || L.minH))),
  };
}

export function readSize(text: string | null): { w: number; h: number } | null {
  try {
    const v = JSON.parse(text ?? '');
    if (typeof v?.w !== 'number' || typeof v?.h !== 'number') return null;
    return clampSize(v.w, v.h);
  } catch {
    return null;
  }
}

// Answers count only for the latest query; older ones are dropped.
export class QueryGate {
  private last = 0;
  next(): number {
    return ++this.last;
  }
  current(): number {
    return this.last;
  }
  accepts(id: unknown): boolean {
    return typeof id === 'number' && id === this.last;
  }
}

function pluralRu(n: number, one: string, few: string, many: string): string {
  const a = Math.abs(n) % 100;
  const b = a % 10;
  if (a > 10 && a < 20) return many;
  if (b === 1) return one;
  return b >= 2 && b <= 4 ? few : many;
}

export function libTracks(n: number, lang: string): string {
  if (lang === 'en') return `${n} ${n === 1 ? 'track' : 'tracks'}`;
  return `${n} ${pluralRu(n, 'трек', 'трека', 'треков')}`;
}

export interface EmptyState { text: string; open?: boolean; everywhere?: boolean }

// What an empty list says, by what was asked and what the section holds.
export function emptyText(o: {
  q: string; section: QuickSection; scope: Scope | null; lib: number; lang: string; sem: boolean; scanning: boolean; total: number;
}): EmptyState {
  if (o.q) {
    if (o.lib > 0) return { text: `В Библиотеке Corvanta есть ${libTracks(o.lib, o.lang)} — откройте Studio, чтобы послушать и взять`, open: true };
    if (o.sem) return { text: 'Ищу по смыслу…' };
    return { text: 'Ничего не нашлось', everywhere: !!o.scope };
  }
  if (o.scope) {
    const t: Record<string, string> = { fav: 'В «Избранном» пока пусто', coll: 'В этой подборке пока пусто', dir: 'В этой папке пусто' };
    return { text: t[o.scope.k] ?? 'Здесь пока пусто' };
  }
  if (o.section === 'footage') {
    if (o.scanning) return { text: 'Ищу футажи в папках…' };
    return { text: 'Футажей пока нет — подключите папку в Studio', open: true };
  }
  const music = o.section === 'music';
  if (o.total > 0) return { text: music ? 'Здесь появятся треки, которые вы уже брали' : 'Здесь появятся звуки, которые вы уже брали' };
  return { text: music ? 'Треков пока нет — подключите папку в Studio' : 'Звуков пока нет — подключите папку в Studio', open: true };
}

export const GROUP_TITLES: Record<string, string> = {
  fav: 'Избранное', recent: 'Недавние', top: 'Популярные', used: 'Вы брали', inbox: 'Недавние', all: 'Все футажи',
};

// ---- footage tiles ----

export interface TileRect { x: number; y: number; w: number; h: number }

// The tile the up and down keys go to: in the nearest row above or below,
// the one whose centre is nearest. Left and right keep the list's order
// (null); with no row there the selection stays.
export function gridNeighbour(rects: TileRect[], from: number, key: string): number | null {
  const cur = rects[from];
  if (!cur || (key !== 'ArrowUp' && key !== 'ArrowDown')) return null;
  const down = key === 'ArrowDown';
  const mid = cur.y + cur.h / 2;
  let rowY: number | null = null;
  for (const r of rects) {
    const beyond = down ? r.y >= mid : r.y + r.h <= mid;
    if (beyond && (rowY === null || (down ? r.y < rowY : r.y > rowY))) rowY = r.y;
  }
  if (rowY === null) return from;
  const cx = cur.x + cur.w / 2;
  let best = from;
  let dist = Infinity;
  rects.forEach((r, i) => {
    if (Math.abs(r.y - (rowY as number)) > r.h / 2) return;
    const d = Math.abs(r.x + r.w / 2 - cx);
    if (d < dist) { dist = d; best = i; }
  });
  return best;
}

// Tiles that came into view, sent together 120 ms after the first of them.
export class WantBatch {
  private ids = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private send: (ids: string[]) => void, private wait = 120) {}

  add(id: string): void {
    this.ids.add(id);
    this.timer ??= setTimeout(() => {
      this.timer = null;
      const ids = [...this.ids];
      this.ids.clear();
      if (ids.length) this.send(ids);
    }, this.wait);
  }
}
