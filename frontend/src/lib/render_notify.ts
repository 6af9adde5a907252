// What to tell the user when DaVinci Resolve finishes renders.
import { plural, renderDuration } from './text';
import { errorWords } from './error_text';

export interface RenderJob { id?: unknown; st?: string; pct?: number; ms?: number; dir?: string; file?: string; err?: string }
export interface RenderPayload { project?: string; jobs?: RenderJob[] }

export interface RenderNotice {
  st: 'done' | 'fail';
  title: string;
  body: string;
  project: string;
  folder: string | null;
  files: { name: string; ms: number; err: string }[];
  ms: number;
}

function lastPart(p: string): string {
  const parts = p.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

// `tr` puts the fixed texts into the interface language; names of files,
// folders and projects and DaVinci's own error texts pass through untouched.
export type Tr = (ru: string) => string;
const asIs: Tr = (s) => s;

export function jobName(j: RenderJob, tr: Tr = asIs): string {
  if (j.file && j.file.trim()) return lastPart(j.file.trim()) || j.file.trim();
  if (j.dir && j.dir.trim()) {
    const d = lastPart(j.dir.trim());
    if (d) return d;
  }
  return tr('Без имени');
}

export function buildRenderNotice(p: RenderPayload | null | undefined, tr: Tr = asIs): RenderNotice | null {
  if (!p || typeof p !== 'object') return null;
  const jobs = Array.isArray(p.jobs) ? p.jobs : [];
  const project = typeof p.project === 'string' ? p.project : '';
  const failed = jobs.filter((j) => j.st === 'Failed');
  const ok = jobs.filter((j) => j.st !== 'Failed' && j.st !== 'Cancelled');
  const folderOf = (list: RenderJob[]) => list.find((j) => j.dir && j.dir.trim())?.dir ?? null;
  const files = (list: RenderJob[]) => list.map((j) => ({ name: jobName(j, tr), ms: Number(j.ms) || 0, err: j.err ?? '' }));

  if (failed.length) {
    const first = failed[0];
    let body = `${jobName(first, tr)} — ${first.err || tr('ошибка')}`;
    if (failed.length > 1) body += tr(` и ещё ${failed.length - 1}`);
    return {
      st: 'fail', title: tr('Рендер остановился с ошибкой'), body, project,
      folder: folderOf(failed) ?? folderOf(jobs), files: files(failed),
      ms: failed.reduce((s, j) => s + (Number(j.ms) || 0), 0),
    };
  }
  if (jobs.length && !ok.length) return null;
  const total = ok.reduce((s, j) => s + (Number(j.ms) || 0), 0);
  let body: string;
  if (ok.length === 1) body = `${jobName(ok[0], tr)} · ${tr(renderDuration(Number(ok[0].ms) || 0))}`;
  else if (ok.length > 1) body = `${tr(`${ok.length} ${plural(ok.length, ['файл', 'файла', 'файлов'])}`)} · ${tr(renderDuration(total))}`;
  else body = project || 'DaVinci Resolve';
  return { st: 'done', title: tr('Рендер готов'), body, project, folder: folderOf(ok), files: files(ok), ms: total };
}

export function davinciStateText(s: { state?: string; rendering?: boolean; project?: string; on?: boolean } | null): string {
  // A watch that is on but has not looked at DaVinci yet reads "off".
  const state = s?.state === 'off' && s.on ? 'checking' : s?.state ?? 'off';
  switch (state) {
    case 'off':
      return 'Выключено';
    case 'ok':
      if (s?.rendering) return s.project ? `Идёт рендер «${s.project}»…` : 'Идёт рендер…';
      return 'Studio видит DaVinci — заметит конец рендера сама';
    case 'closed':
      return 'DaVinci не запущен — заметим рендер, когда откроете';
    case 'starting':
      return 'DaVinci запускается…';
    case 'noscript':
      return 'DaVinci не пускает Studio — включите одну настройку, ниже как';
    case 'nofuscript':
      return 'Не нашли помощника DaVinci для слежения — переустановите DaVinci или напишите нам';
    default:
      return 'Проверяем DaVinci…';
  }
}

export const TG_ERRORS: Record<string, string> = {
  login: 'Войдите в аккаунт ещё раз — вход устарел',
  not_linked: 'Telegram не подключён',
  blocked: 'Бот в Telegram заблокирован — подключите заново',
  telegram: 'Telegram сейчас не отвечает — попробуйте через минуту',
  limit: 'Слишком часто — попробуйте позже',
  net: 'Нет связи с сайтом Corvanta — проверьте интернет',
};

export function tgErrorText(code: string): string {
  return TG_ERRORS[code] ?? errorWords(code);
}

// Only a link to the messaging service's bot may be opened from the reply
// (bot user names end in "bot").
export function isTelegramBotLink(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const u = new URL(url);
    if (u.protocol !== 'https:' || (u.hostname !== 't.me' && u.hostname !== 'telegram.me')) return false;
    return /^[A-Za-z0-9_]{2,}bot$/i.test(u.pathname.split('/')[1] ?? '');
  } catch {
    return false;
  }
}
