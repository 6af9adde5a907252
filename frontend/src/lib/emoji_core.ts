// The emoji screen's logic without the DOM: packs and their items as the
// page may use them, pack links, error texts, the load queue's retry rules
// and the stored preferences.

export type ItemKind = 'tgs' | 'webp' | 'webm';

export interface PackEntry { name: string; title: string; group: string }
export interface PackItem { id: string; k: ItemKind; e: string; mono: boolean; s: number }
export interface Pack { name: string; title: string; type: string; items: PackItem[]; skipped: number }
export interface EmojiState { engine: unknown; dir: string | null }
export interface RenderReply { path: string; size: number; cached: boolean }
export interface Progress { id: string; p: number | null }

export const PACK_LINK_FORM = 'https://t.me/addstickers/ИмяПака';
export const SIZES = [512, 1024] as const;
export const LENGTHS = [0, 5, 10] as const;
export const MAX_LOADS = 6;
export const MAX_LOADED = 320;
export const MAX_RENDERS = 2;

// 2 to 64 bytes: an ASCII letter, then ASCII letters, digits and "_".
export function isValidPackName(name: string): boolean {
  return /^[A-Za-z][A-Za-z0-9_]{1,63}$/.test(name);
}

// A sticker or emoji pack link of the messaging service, or a bare name.
export function packFromLink(text: string): string | null {
  const t = text.trim();
  const m = /^(?:https?:\/\/)?(?:www\.)?(?:t\.me|telegram\.me)\/(?:addstickers|addemoji)\/([^/?#\s]+)\/?(?:[?#].*)?$/i.exec(t);
  const name = m ? m[1] : t;
  return isValidPackName(name) ? name : null;
}

function text(v: unknown, fallback: string): string {
  return typeof v === 'string' && v ? v : fallback;
}

export function cleanCatalog(raw: unknown): PackEntry[] {
  const packs = raw && typeof raw === 'object' && Array.isArray((raw as { packs?: unknown }).packs)
    ? (raw as { packs: unknown[] }).packs : [];
  const out: PackEntry[] = [];
  for (const p of packs) {
    if (!p || typeof p !== 'object') continue;
    const r = p as Record<string, unknown>;
    if (typeof r.name !== 'string' || !isValidPackName(r.name)) continue;
    out.push({ name: r.name, title: text(r.title, r.name), group: typeof r.group === 'string' ? r.group : '' });
  }
  return out;
}

// Null when the record is not a usable pack (shown as a server failure).
export function cleanPack(raw: unknown): Pack | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.name !== 'string' || !isValidPackName(r.name)) return null;
  const items: PackItem[] = [];
  let skipped = 0;
  for (const it of Array.isArray(r.items) ? r.items : []) {
    if (!it || typeof it !== 'object') continue;
    const i = it as Record<string, unknown>;
    if (typeof i.id !== 'string' || !i.id) continue;
    if (i.k !== 'tgs' && i.k !== 'webp' && i.k !== 'webm') { skipped++; continue; }
    items.push({ id: i.id, k: i.k, e: typeof i.e === 'string' ? i.e : '', mono: i.mono === true, s: typeof i.s === 'number' ? i.s : 0 });
  }
  return { name: r.name, title: text(r.title, r.name), type: typeof r.type === 'string' ? r.type : '', items, skipped };
}

const ERRORS: Record<string, string> = {
  no_pack: 'Такого пака нет — проверьте ссылку',
  telegram: 'Telegram сейчас не отвечает — попробуйте позже',
  net: 'Нет связи с сайтом — проверьте интернет',
  slow: 'Слишком много запросов — подождите минуту и попробуйте ещё раз',
  empty: 'В этом паке нет эмодзи, которые Studio может взять',
  server: 'Сайт ответил ошибкой — попробуйте позже',
  no_engine: 'Нужен свежий движок — откройте «Настройки → Модули», он обновится сам',
  render: 'Не получилось собрать видео — попробуйте ещё раз',
};

export function errorCode(e: unknown): string {
  const s = typeof e === 'string' ? e : e instanceof Error ? e.message : '';
  return s || 'server';
}

export function errorText(code: string): string {
  if (code === 'bad_link' || code === 'bad_name') return 'Это не похоже на ссылку на пак. Она выглядит так: ' + PACK_LINK_FORM;
  return ERRORS[code] ?? ERRORS.server;
}

// What a failed load does next: wait and try again, or give up.
export function retryDelay(code: string, attempt: number): number | null {
  if (code === 'cancel' || code === 'no_pack' || code === 'bad_name') return null;
  if (code === 'slow') return attempt <= 3 ? 8000 : null;
  return attempt <= 2 ? 1200 * attempt : null;
}

// The output's name: the emoji's name, else the pack title and the item's number.
export function renderName(names: Record<string, string>, pack: Pack, index: number): string {
  const item = pack.items[index];
  const n = item && item.e ? names[item.e] : undefined;
  return n || `${pack.title} ${index + 1}`;
}

export function usageOfRender(kind: ItemKind, size: number, sec: number): string {
  return `${kind === 'tgs' ? String(size) : kind}:${sec}`;
}

// The shown progress of a render never goes back.
export function nextProgress(old: number, p: number | null): number {
  const v = typeof p === 'number' && Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0;
  return Math.max(old, v);
}

export interface Prefs { size: number; sec: number; my: string[]; place: string; recent: string[]; fav: string[] }
export const PREF_KEYS = { size: 'emoji_size', sec: 'emoji_sec', my: 'emoji_my', place: 'emoji_place', recent: 'emoji_recent', fav: 'emoji_fav' } as const;

export function readPrefs(read: (key: string) => string | null): Prefs {
  const get = <T>(k: string, ok: (v: unknown) => boolean, d: T): T => {
    try {
      const raw = read(k);
      const v = raw === null ? d : JSON.parse(raw);
      return ok(v) ? v as T : d;
    } catch {
      return d;
    }
  };
  const names = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');
  return {
    size: get(PREF_KEYS.size, (v) => (SIZES as readonly unknown[]).includes(v), 512),
    sec: get(PREF_KEYS.sec, (v) => (LENGTHS as readonly unknown[]).includes(v), 0),
    my: get<string[]>(PREF_KEYS.my, names, []).filter(isValidPackName),
    place: get(PREF_KEYS.place, (v) => typeof v === 'string', ''),
    recent: get<string[]>(PREF_KEYS.recent, names, []),
    fav: get<string[]>(PREF_KEYS.fav, names, []),
  };
}

// "pack/id" keys, newest first, at most `limit`.
export function pushFront(list: string[], key: string, limit = 40): string[] {
  return [key, ...list.filter((k) => k !== key)].slice(0, limit);
}

// At most `max` renders at once; the others wait in order. A hover render
// that has to wait takes the place of the hover renders already waiting,
// except those the user has clicked since (`clicked`).
export class RenderSlots {
  private active = 0;
  private waiting: { key: string; hover: boolean; go: (run: boolean) => void }[] = [];

  constructor(private readonly max: number, private readonly clicked: (key: string) => boolean) {}

  // True once a slot is held; false when a newer hover render displaced this one.
  async take(key: string, hover: boolean): Promise<boolean> {
    while (this.active >= this.max) {
      if (hover) {
        const keep = (w: { key: string; hover: boolean }) => !w.hover || this.clicked(w.key);
        for (const w of this.waiting) if (!keep(w)) w.go(false);
        this.waiting = this.waiting.filter(keep);
      }
      const run = await new Promise<boolean>((go) => this.waiting.push({ key, hover, go }));
      if (!run) return false;
    }
    this.active++;
    return true;
  }

  release(): void {
    this.active--;
    this.waiting.shift()?.go(true);
  }
}
