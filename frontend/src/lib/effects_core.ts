// The effects and presets screens without the page: catalogue rows as the
// page uses them, filters, the zoom ranges, recent and favourite lists.

export interface EffectRow {
  id: string;
  name: string;
  category: string;
  preview: string | null;
  description: string;
  isNew: boolean;
  effectType: string;
  score: number;
}

export interface PresetRow {
  id: string;
  name: string;
  description: string;
  folder: string;
  type: string;
  installed: boolean;
  uses: number;
  lastUsed: number;
}

export const RECENT_MAX = 12;
export const ZOOM = {
  library: { min: 170, max: 280, step: 10, def: 200, key: 'zoom_library' },
  presets: { min: 160, max: 400, step: 10, def: 200, key: 'zoom_presets' },
} as const;
export type ZoomKind = keyof typeof ZOOM;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// Rows of `get_library`; entries without an id are left out.
export function effectRows(raw: unknown): EffectRow[] {
  if (!Array.isArray(raw)) return [];
  const out: EffectRow[] = [];
  for (const e of raw) {
    if (!e || typeof e !== 'object') continue;
    const o = e as Record<string, unknown>;
    const id = text(o.id);
    if (!id) continue;
    out.push({
      id,
      name: typeof o.name_ui === 'string' ? o.name_ui : id,
      category: text(o.category),
      preview: typeof o.preview === 'string' && o.preview ? o.preview : null,
      description: text(o.description),
      isNew: o.is_new === true,
      effectType: text(o.effect_type),
      score: typeof o.score === 'number' && Number.isFinite(o.score) ? o.score : 0,
    });
  }
  return out;
}

export function presetRows(raw: unknown): PresetRow[] {
  if (!Array.isArray(raw)) return [];
  const out: PresetRow[] = [];
  for (const p of raw) {
    if (!p || typeof p !== 'object') continue;
    const o = p as Record<string, unknown>;
    const id = text(o.id);
    if (!id) continue;
    out.push({
      id, name: text(o.name) || id, description: text(o.description), folder: text(o.folder), type: text(o.preset_type),
      installed: o.installed !== false, uses: Number(o.use_count) || 0, lastUsed: Number(o.last_used_ts) || 0,
    });
  }
  return out;
}

// Categories in the catalogue's order, each once.
export function categoriesOf(rows: EffectRow[]): string[] {
  const seen = new Set<string>();
  for (const r of rows) if (r.category) seen.add(r.category);
  return [...seen];
}

export type Place = 'all' | 'fav' | 'recent';
export interface EffectFilter { place: Place; category: string; query: string; favs: string[]; recent: string[] }

// The rows a place shows: recent ones in the order used, the rest in the
// catalogue's order (already ranked by use when that is on).
export function filterEffects(rows: EffectRow[], f: EffectFilter): EffectRow[] {
  const q = f.query.trim().toLowerCase();
  const match = (r: EffectRow) =>
    (!f.category || r.category === f.category) &&
    (!q || r.name.toLowerCase().includes(q) || r.description.toLowerCase().includes(q) || r.category.toLowerCase().includes(q));
  if (f.place === 'recent') {
    const byId = new Map(rows.map((r) => [r.id, r]));
    return f.recent.map((id) => byId.get(id)).filter((r): r is EffectRow => !!r && match(r));
  }
  const favs = new Set(f.favs);
  return rows.filter((r) => (f.place !== 'fav' || favs.has(r.id)) && match(r));
}

// `id` first, once, at most `max` kept.
export function pushRecent(list: string[], id: string, max = RECENT_MAX): string[] {
  return [id, ...list.filter((x) => x !== id)].slice(0, max);
}

export function clampZoom(kind: ZoomKind, value: unknown): number {
  const z = ZOOM[kind];
  const n = typeof value === 'number' ? value : Number.parseFloat(String(value));
  if (!Number.isFinite(n)) return z.def;
  const stepped = Math.round((n - z.min) / z.step) * z.step + z.min;
  return Math.min(z.max, Math.max(z.min, stepped));
}

// A stored list of texts; anything else is an empty list.
export function readList(stored: string | null): string[] {
  try {
    const v = JSON.parse(stored ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Folders of the presets screen: the stored ones and those presets name,
// sorted, each once.
export function presetFolders(stored: unknown, presets: PresetRow[]): string[] {
  const all = new Set<string>();
  if (Array.isArray(stored)) for (const f of stored) if (typeof f === 'string' && f) all.add(f);
  for (const p of presets) if (p.folder) all.add(p.folder);
  return [...all].sort((a, b) => a.localeCompare(b, 'ru'));
}

// What applying an effect, title or preset answers when Resolve did not take
// it; other errors (the sending step's own sentences) are not in the table.
const APPLY_ERRORS: Record<string, string> = {
  resolve_closed: 'DaVinci не запущен — откройте проект и нажмите ещё раз',
  bridge_offline: 'DaVinci не отвечает Studio: включите Preferences → System → General → External scripting using = Local и перезапустите DaVinci',
  no_project: 'В DaVinci не открыт проект',
  no_timeline: 'В DaVinci не открыт таймлайн',
  no_clip: 'Под курсором в DaVinci нет клипа — поставьте курсор на клип и нажмите ещё раз',
  apply_failed: 'DaVinci не смог добавить эффект — подробности в журнале',
  apply_timeout: 'DaVinci не ответил вовремя — посмотрите клип в DaVinci и при необходимости нажмите ещё раз',
};

export function applyErrorText(code: string): string | null {
  return APPLY_ERRORS[code] ?? null;
}
