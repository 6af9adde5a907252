// Update timing decisions, kept apart from the screen so they can be checked
// with a plain clock.
import { whenText } from './text';
import { errorCode, failText } from './error_text';

export const FIRST_CHECK_MS = 20_000;
export const PERIODIC_MS = 30 * 60_000;
export const STALE_MS = 6 * 3600_000;
export const IDLE_MS = 15 * 60_000;

export interface UpdPrefs { auto: boolean; last: number }

export function readUpdPrefs(raw: string | null): UpdPrefs {
  try {
    const v = raw ? JSON.parse(raw) : null;
    return {
      auto: v && typeof v.auto === 'boolean' ? v.auto : true,
      last: v && typeof v.last === 'number' && Number.isFinite(v.last) ? v.last : 0,
    };
  } catch {
    return { auto: true, last: 0 };
  }
}

// The periodic tick's question: is a check due?
export function periodicCheckDue(p: UpdPrefs, now: number): boolean {
  return p.auto && now - p.last > STALE_MS;
}

export interface QuietInput {
  auto: boolean;
  available: boolean;
  fetched: boolean;
  idleMs: number;
  idleLimitMs: number;
  lastQuietFail: number;
  busy: boolean;
  now: number;
}

export function quietInstallAllowed(q: QuietInput): boolean {
  return (
    q.auto && q.available && q.fetched && !q.busy &&
    q.idleMs >= q.idleLimitMs &&
    q.now - q.lastQuietFail > STALE_MS
  );
}

export type UpdState = 'idle' | 'checking' | 'latest' | 'available' | 'installing' | 'error' | 'unavailable';

// `error` is the failed check's code: "net" (no answer), "none" (the server
// answered without a list), "bad_list" (a list that did not read).
export interface UpdView { state: UpdState; last: number; version: string; pct: number | null; downloading: boolean; error?: string }

export function updStatusText(v: UpdView, now: number): string {
  switch (v.state) {
    case 'idle':
      return v.last ? `Проверено ${whenText(v.last, now)}` : 'Ещё не проверяли';
    case 'checking':
      return 'Проверяю…';
    case 'latest':
      return 'У вас последняя версия';
    case 'available':
      return `Есть новая версия ${v.version}`;
    case 'installing':
      return v.downloading ? `Скачиваю обновление… ${v.pct ?? 0}%` : 'Устанавливаю — Studio перезапустится сама';
    case 'error':
      if (v.error === 'none') return 'Сервер обновлений ответил, но списка версий на нём нет. Попробуйте позже';
      if (v.error === 'bad_list') return 'Сервер обновлений прислал список, который не читается. Попробуйте позже';
      if (v.error === 'bad_sig' || v.error === 'bad_url') return 'Сервер обновлений предлагает версию, которая не прошла проверку, — её не ставим. Попробуйте позже';
      if (!v.error || v.error === 'net' || v.error === 'offline' || v.error === 'timeout') return 'Не удалось проверить: нет связи с сервером обновлений. Попробуйте позже';
      return failText('Не удалось проверить обновления', v.error);
    case 'unavailable':
      return 'Обновления в этой версии пока недоступны';
  }
}

// What a failed install says, by the back end's code; only "net" is a
// matter of the internet. Anything else (a disk's own text) is a plain failure.
const INSTALL_ERRORS: Record<string, string> = {
  net: 'Не получилось скачать обновление. Проверьте интернет и попробуйте ещё раз',
  bad_sig: 'Обновление не прошло проверку подписи — не ставим. Попробуйте позже',
  not_newer: 'На сервере нет версии новее вашей — обновлять нечего',
  bad_url: 'Сервер обновлений дал ссылку на установщик не со своего сайта — не скачиваем. Попробуйте позже',
  none: 'Сервер обновлений ответил, но списка версий на нём нет. Попробуйте позже',
  bad_list: 'Сервер обновлений прислал список, который не читается. Попробуйте позже',
};

export function installErrorText(err: string): string {
  return INSTALL_ERRORS[errorCode(err)] ?? failText('Не получилось обновить', err);
}
