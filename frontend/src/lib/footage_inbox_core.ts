import { errorWords, OFFLINE_TEXT } from './error_text';
// The inbox and stock views' logic without DOM: kinds, filters, order,
// dropped files, stock hits and the notices' texts.

export const INBOX_KINDS: Record<string, string> = {
  dl: 'Загрузки', link: 'По ссылке', screen: 'Скриншоты', clip: 'Картинки', desk: 'Рабочий стол',
  order: 'Папка проекта', drop: 'Перетащенные',
};

// The filter chips: "all" and the kinds, downloads and link downloads together.
export const INBOX_FILTERS: { id: string; label: string; kinds: string[] }[] = [
  { id: 'all', label: 'Все', kinds: [] },
  { id: 'dl', label: 'Загрузки', kinds: ['dl', 'link'] },
  { id: 'screen', label: 'Скриншоты', kinds: ['screen'] },
  { id: 'clip', label: 'Картинки', kinds: ['clip'] },
  { id: 'desk', label: 'Рабочий стол', kinds: ['desk'] },
  { id: 'order', label: 'Проект', kinds: ['order'] },
  { id: 'drop', label: 'Перетащенные', kinds: ['drop'] },
];

// The source switches of the panel "Откуда берутся".
export const INBOX_SOURCES: { kind: string; label: string }[] = [
  { kind: 'dl', label: 'Загрузки и мессенджеры' },
  { kind: 'screen', label: 'Скриншоты' },
  { kind: 'desk', label: 'Рабочий стол' },
  { kind: 'order', label: 'Папка проекта DaVinci' },
  { kind: 'clip', label: 'Скопированные картинки' },
];

export interface Listed { id: string; inbox: string; at: number; name: string; source: string }

// Inbox items of `filter`, newest first (equal times by name).
export function inboxList<T extends Listed>(items: Iterable<T>, filter: string): T[] {
  const f = INBOX_FILTERS.find((x) => x.id === filter);
  const out: T[] = [];
  for (const it of items) {
    if (it.source !== 'inbox') continue;
    if (f && f.kinds.length && !f.kinds.includes(it.inbox)) continue;
    out.push(it);
  }
  return out.sort((a, b) => b.at - a.at || a.name.localeCompare(b.name));
}

const MEDIA = /\.(png|jpe?g|webp|gif|tiff?|bmp|mov|mp4|m4v|webm|mkv|avi|mxf|mts|m2ts|mpe?g|3gp)$/i;

// The dropped paths the inbox takes.
export function droppableMedia(paths: readonly string[]): string[] {
  return paths.filter((p) => MEDIA.test(p));
}

export function dropNotice(n: number): string {
  return n === 1
    ? 'Файл добавлен в «Недавние» — без копии, с того же места'
    : `Файлов добавлено: ${n} в «Недавние» — без копии, с того же места`;
}

export function clearNotice(n: number, filtered: boolean): string {
  if (n === 0) return 'Список и так пуст';
  return filtered ? `Убрано из списка: ${n} — файлы остались на своих местах` : 'Список очищен — файлы остались на своих местах';
}

// "5 мин", "3 ч", "2 дн" since `at` (unix seconds).
export function ageText(at: number, now: number): string {
  const s = Math.max(0, now - at);
  if (s < 60) return 'только что';
  if (s < 3600) return `${Math.floor(s / 60)} мин`;
  if (s < 86400) return `${Math.floor(s / 3600)} ч`;
  return `${Math.floor(s / 86400)} дн`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} МБ`;
  return `${(bytes / 1024 ** 3).toFixed(1)} ГБ`;
}

// ---- stock ----

export interface StockFile { url: string; size: number; w: number; h: number }
export interface StockHit { clip: string; name: string; user: string; thumb: string; tags: string[]; file: StockFile | null }

// The clip id the back end accepts: "px" and the hit's id without anything
// but letters, digits, "_" and "-".
export function stockClipId(raw: unknown): string {
  return 'px' + String(raw ?? '').replace(/[^A-Za-z0-9_-]/g, '');
}

function fileOf(v: unknown): StockFile | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.url !== 'string' || !o.url) return null;
  const n = (k: string) => (typeof o[k] === 'number' && Number.isFinite(o[k]) ? (o[k] as number) : 0);
  return { url: o.url, size: n('size'), w: n('w'), h: n('h') };
}

export interface StockPage { ok: boolean; err: string; total: number; hits: StockHit[] }

// The service's answer as the view shows it; anything unexpected is empty.
export function readStockAnswer(answer: unknown): StockPage {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const ok = a.ok === true;
  const items = Array.isArray(a.items) ? a.items : [];
  const hits: StockHit[] = [];
  for (const raw of items) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    hits.push({
      clip: stockClipId(r.id ?? r.pxid),
      name: typeof r.name === 'string' ? r.name : '',
      user: typeof r.user === 'string' ? r.user : '',
      thumb: typeof r.thumb === 'string' ? r.thumb : '',
      tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === 'string') : [],
      file: fileOf(r.dl),
    });
  }
  return {
    ok, err: typeof a.err === 'string' ? a.err : '', hits,
    total: typeof a.total === 'number' && Number.isFinite(a.total) ? a.total : hits.length,
  };
}

// A stock download's progress: the share when the total is known, else what
// has arrived so far.
export function stockProgress(got: number, total: number): string {
  if (total > 0) return `${Math.min(100, Math.floor((got * 100) / total))}%`;
  return sizeText(got);
}

// The notices of a stock clip dragged out: it is downloaded first.
export function stockDragNotice(size: number): string {
  return `Скачиваю с Pixabay${size > 0 ? ' · ' + sizeText(size) : ''}. Держите — как скачается, клип пойдёт в DaVinci`;
}

// A failed download names its reason after the advice, when there is one.
export function stockFailNotice(err: string): string {
  const why = err ? errorWords(err, undefined, '') : '';
  return 'Не скачалось — проверьте интернет' + (why && why !== OFFLINE_TEXT ? ` · ${why}` : '');
}
