import { errorWords } from './error_text';
// The cloud panel's state without DOM: what the manifest sync and the file
// downloads report, turned into lines and bars, and the claim reasons the
// web service answers turned into the user's words.

export type CloudKind = 'sfx' | 'music';

export interface CloudSyncEvent { kind: string; state: string; count: number }
export interface CloudDownloadEvent { file: string; kind: string; done: number; total: number }

export interface DownloadRow { file: string; done: number; total: number; finished: boolean; failed?: string }

export interface CloudPanelState {
  kind: CloudKind;
  enabled: boolean;
  count: number;
  sync: string; // the manifest sync's last state ('' before any)
  downloads: DownloadRow[]; // newest first
}

export const MAX_ROWS = 6;

export function initialState(kind: CloudKind): CloudPanelState {
  return { kind, enabled: true, count: 0, sync: '', downloads: [] };
}

export function onSync(s: CloudPanelState, e: CloudSyncEvent): CloudPanelState {
  if (e.kind !== s.kind) return s;
  const count = e.state === 'checking' ? s.count : Math.max(0, Math.floor(e.count));
  return { ...s, sync: e.state, count };
}

export function onDownload(s: CloudPanelState, e: CloudDownloadEvent): CloudPanelState {
  if (e.kind !== s.kind) return s;
  const finished = e.total > 0 && e.done >= e.total;
  const row: DownloadRow = { file: e.file, done: e.done, total: e.total, finished };
  const rest = s.downloads.filter((d) => d.file !== e.file);
  return { ...s, downloads: [row, ...rest].slice(0, MAX_ROWS) };
}

export function onDownloadFailed(s: CloudPanelState, file: string, error: string): CloudPanelState {
  return { ...s, downloads: s.downloads.map((d) => (d.file === file ? { ...d, failed: error, finished: false } : d)) };
}

export function syncLine(s: CloudPanelState): string {
  switch (s.sync) {
    case 'checking': return 'Проверяем каталог…';
    case 'updated': return `Каталог обновлён · ${s.count} ${plural(s.count)}`;
    case 'unchanged': return `Каталог без изменений · ${s.count} ${plural(s.count)}`;
    // A saved catalogue is named only when there is one, and a service that
    // answered with an error did answer.
    case 'offline': return s.count > 0 ? `Нет связи — показан сохранённый каталог · ${s.count} ${plural(s.count)}` : 'Нет связи — каталог загрузится, когда сервис ответит';
    case 'error': return s.count > 0 ? `Сервис ответил ошибкой — показан сохранённый каталог · ${s.count} ${plural(s.count)}` : 'Сервис ответил ошибкой — каталог пока не загружен';
    default: return s.count > 0 ? `В каталоге ${s.count} ${plural(s.count)}` : 'Каталог ещё не загружен';
  }
}

export function plural(n: number): string {
  const d = n % 10, dd = n % 100;
  if (d === 1 && dd !== 11) return 'файл';
  if (d >= 2 && d <= 4 && (dd < 12 || dd > 14)) return 'файла';
  return 'файлов';
}

// 0..100, or null while the length is unknown.
export function percent(d: DownloadRow): number | null {
  if (d.total <= 0) return null;
  return Math.min(100, Math.round((d.done / d.total) * 100));
}

export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
  return `${(bytes / 1024 / 1024).toFixed(1)} МБ`;
}

// What a failed claim tells the user: the known reasons in words, any other
// text as the service wrote it.
export function claimMessage(reason: string): string {
  switch (reason) {
    case 'limit': return 'На сегодня жалоб больше нельзя — попробуйте завтра';
    case 'bad_token': return 'Вход устарел — войдите снова';
    case 'no_track': return 'Этого файла уже нет в библиотеке';
    case 'no_login': return 'Войдите в аккаунт, чтобы сообщить о претензии';
    case 'bad_file': return 'Такого файла нет в библиотеке';
    default: return errorWords(reason, undefined, 'Сервис не принял сообщение');
  }
}
