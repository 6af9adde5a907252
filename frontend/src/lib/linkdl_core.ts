// The link download screen's logic without DOM: error texts, the clipboard
// offer, item lists and counts, the start options, times and sizes, the
// storyboard frame and the drag's freshness rule.
import type { LdItem, LinkErrorReply, LinkStoryboard } from '../commands/linkdl';

export const LINK_ERRORS: Record<string, string> = {
  no_tools: 'Не скачался загрузчик — проверьте интернет и попробуйте ещё раз',
  no_engine: 'Нужен свежий движок — откройте «Настройки → Модули», он обновится сам',
  network: 'Нет связи с сайтом — проверьте интернет',
  slow: 'Похоже, ютуб замедлен — включите VPN',
  bot: 'Сайт просит подождать или войти в аккаунт — войдите на этот сайт в Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi и нажмите «Повторить»',
  private: 'Это закрытое видео — скачать его нельзя',
  unavailable: 'Видео недоступно — его удалили или скрыли',
  age: 'Видео 18+ — сайт показывает его только после входа',
  geo: 'Видео недоступно в вашей стране — попробуйте с VPN',
  drm: 'Видео защищено от скачивания',
  live: 'Это прямой эфир — скачать можно, когда он закончится',
  playlist: 'Это плейлист или канал — вставьте ссылку на одно видео',
  unsupported: 'Этот сайт не поддерживается',
  disk: 'На диске не хватает места',
  folder: 'Не получается записать в папку загрузок — выберите другую папку',
  incomplete: 'Видео скачалось не целиком — нажмите «Повторить»',
  no_video: 'У этой ссылки нет картинки, которую можно скачать — скачайте только звук',
  no_audio: 'У этой ссылки нет звука, который можно скачать — скачайте видео с картинкой',
  interrupted: 'Загрузку прервало закрытие Studio',
  canceled: 'Отменено',
  bad_url: 'Это не похоже на ссылку на видео',
  gone: 'Разбор ссылки устарел — вставьте ссылку ещё раз',
  login: 'Сайт отдаёт это видео только после входа — войдите на этот сайт в Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi и нажмите «Повторить»',
  cookies: 'Загрузчик не может прочитать вход из вашего браузера — обновите загрузчик или войдите на этот сайт в Firefox и нажмите «Повторить»',
  unknown: 'Не получилось — попробуйте ещё раз',
};

export const NOT_A_LINK = 'Это не похоже на ссылку — скопируйте адрес ролика из браузера';
export const REOPENED = 'Ссылку пришлось открыть заново — проверьте выбор и нажмите «Скачать» ещё раз';

export interface LinkFailure { kind: string; text: string; why: string }

// A rejected call: the JSON reply, a bare kind, or a kind with ":" or "|"
// and a text. err_text wins, then the table, then "unknown".
export function linkFailure(e: unknown): LinkFailure {
  const raw = typeof e === 'string' ? e : e instanceof Error ? e.message : '';
  const s = raw.trim();
  if (s.startsWith('{')) {
    try {
      const r = JSON.parse(s) as Partial<LinkErrorReply>;
      const kind = typeof r.err === 'string' && r.err ? r.err : 'unknown';
      const text = typeof r.err_text === 'string' && r.err_text ? r.err_text : LINK_ERRORS[kind] ?? LINK_ERRORS.unknown;
      return { kind, text, why: typeof r.why === 'string' ? r.why : '' };
    } catch { /* not JSON after all */ }
  }
  const m = /^([a-z_]+)\s*[:|]\s*(.+)$/s.exec(s);
  if (m) return { kind: m[1], text: m[2].trim(), why: '' };
  const kind = /^[a-z_]+$/.test(s) ? s : 'unknown';
  return { kind, text: LINK_ERRORS[kind] ?? LINK_ERRORS.unknown, why: '' };
}

// The text of a failed item: its own err_text, else the table's.
export function itemErrorText(item: Pick<LdItem, 'err' | 'err_text'>): string {
  return item.err_text || LINK_ERRORS[item.err] || LINK_ERRORS.unknown;
}

// Looks like a link to a page: one word with a dot in its host (or
// localhost / an address), with or without its scheme.
export function looksLikeLink(text: string): boolean {
  const s = text.trim();
  if (!s || s.length > 4096 || /\s/.test(s)) return false;
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(s) ? s : 'https://' + s);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  const host = url.hostname;
  return host === 'localhost' || /^\d+\.\d+\.\d+\.\d+$/.test(host) || /^\[/.test(host) || /\.[a-z\u00a1-\uffff]{2,}$/i.test(host) || host.includes('.');
}

export const SEEN_MAX = 40;

// The clipboard's text is offered once: a link not in the list and not
// among the last links offered.
export function clipboardOffer(text: string, items: Pick<LdItem, 'url'>[], seen: string[]): string | null {
  const s = text.trim();
  if (!looksLikeLink(s)) return null;
  if (seen.includes(s) || items.some((i) => i.url === s)) return null;
  return s;
}

export function pushSeen(seen: string[], link: string): string[] {
  return [...seen.filter((s) => s !== link), link].slice(-SEEN_MAX);
}

export const RUNNING = ['queued', 'tools', 'download', 'mux'];
export const isRunning = (state: string): boolean => RUNNING.includes(state);
export const isFailed = (state: string): boolean => state === 'error' || state === 'canceled';

export type ListFilter = 'all' | 'video' | 'audio' | 'failed';
export function counts(items: LdItem[]): Record<ListFilter, number> {
  return {
    all: items.length,
    video: items.filter((i) => !i.audio_only).length,
    audio: items.filter((i) => i.audio_only).length,
    failed: items.filter((i) => isFailed(i.state)).length,
  };
}

export function filtered(items: LdItem[], f: ListFilter): LdItem[] {
  if (f === 'video') return items.filter((i) => !i.audio_only);
  if (f === 'audio') return items.filter((i) => i.audio_only);
  if (f === 'failed') return items.filter((i) => isFailed(i.state));
  return items;
}

// An event or a reply merged into the list: replaced in place, a new one in front.
export function upsertItem(items: LdItem[], item: LdItem): LdItem[] {
  const i = items.findIndex((x) => x.id === item.id);
  if (i < 0) return [item, ...items];
  const next = items.slice();
  next[i] = item;
  return next;
}

// Which items' events came in after a command went out: a start or retry
// reply is older than any event of its item that arrived meanwhile (a quick
// failure can be announced before the command answers).
export class ItemEvents {
  private seq = 0;
  private last = new Map<string, number>();
  note(id: string): void { this.last.set(id, ++this.seq); }
  mark(): number { return this.seq; }
  newerThan(id: string, mark: number): boolean { return (this.last.get(id) ?? 0) > mark; }
}

// A typed name as a file name: no characters the file systems refuse, no
// separators, no leading or trailing dots and spaces.
export function cleanName(name: string): string {
  return name.replace(/[\u0000-\u001f\u007f-\u009f\\/:*?"<>|]/g, ' ').replace(/\s+/g, ' ').replace(/^[\s.]+|[\s.]+$/g, '').slice(0, 120);
}

export interface Choice {
  height: number; // 0 with sound only
  audioOnly: boolean;
  range: [number, number] | null;
  name: string;
}

export interface StartOptsArg { quality: number; audio_only: boolean; from: number | null; to: number | null; name: string }

export function startOpts(c: Choice, defaultName: string): StartOptsArg {
  return {
    quality: c.audioOnly ? 0 : c.height,
    audio_only: c.audioOnly,
    from: c.range ? c.range[0] : null,
    to: c.range ? c.range[1] : null,
    name: cleanName(c.name) || defaultName,
  };
}

// The usage payload of a start: "audio" or the quality label, " cut" for a range.
export function startUsage(c: Choice, label: string): string {
  return (c.audioOnly ? 'audio' : label) + (c.range ? ' cut' : '');
}

export function probeFailUsage(f: LinkFailure, site: string): string {
  return f.kind + ':' + site + (f.why ? ':' + f.why : '');
}

// 65 -> "1:05", 3725 -> "1:02:05".
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

// A cut's times as its file is named: the start down and the end up to whole
// seconds, so 2.5–7.5 reads "0:02–0:08" on the page and in the file's name.
export function segmentLabel(from: number, to: number): string {
  return `${clock(Math.floor(from))}–${clock(Math.ceil(to))}`;
}

export function bytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '';
  if (n >= 1e9) return (n / 1e9).toFixed(1).replace('.', ',') + ' ГБ';
  if (n >= 1e6) return Math.round(n / 1e6) + ' МБ';
  return Math.max(1, Math.round(n / 1e3)) + ' КБ';
}

// The parts of the line under a running item: stage, percent, speed and
// time left, each a text of its own (so each is translated on its own).
export function progressParts(i: LdItem): string[] {
  const parts = [i.stage || ''];
  if (i.state === 'download' || i.state === 'mux') {
    if (i.pct > 0) parts.push(Math.round(Math.min(1, i.pct) * 100) + '%');
    if (i.state === 'download' && i.speed > 1) parts.push(bytes(i.speed) + '/с');
    if (i.eta >= 1 && i.eta < 360000) parts.push('ещё ' + clock(i.eta));
  }
  return parts.filter(Boolean);
}

export function progressLine(i: LdItem): string {
  return progressParts(i).join(' · ');
}

// Where the frame of time t sits on the storyboard's sheets.
export function storyboardFrame(b: LinkStoryboard, t: number): { sheet: number; col: number; row: number } | null {
  const per = Math.max(1, b.cols * b.rows);
  if (!b.sheets.length || b.n <= 0) return null;
  const step = b.interval > 0 ? b.interval : 1;
  const k = Math.min(b.n - 1, Math.max(0, Math.floor(t / step)));
  const sheet = Math.floor(k / per);
  if (sheet >= b.sheets.length) return null;
  const inSheet = k % per;
  return { sheet, col: inSheet % b.cols, row: Math.floor(inSheet / b.cols) };
}

// A drag prepared longer ago than this is prepared again before it goes.
export const DRAG_FRESH_MS = 9000;
export const DRAG_MOVE_PX = 5;
export function dragIsStale(preparedAt: number, now: number): boolean {
  return now - preparedAt > DRAG_FRESH_MS;
}
