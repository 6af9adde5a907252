// Small text helpers shared by the screens: Russian plurals, dates, sizes,
// durations.

export function plural(n: number, forms: [string, string, string]): string {
  const a = Math.abs(Math.trunc(n));
  const d10 = a % 10;
  const d100 = a % 100;
  if (d10 === 1 && d100 !== 11) return forms[0];
  if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return forms[1];
  return forms[2];
}

export const MONTHS_GEN = [
  'января', 'февраля', 'марта', 'апреля', 'мая', 'июня',
  'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря',
];
export const MONTHS_SHORT = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function hhmm(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "сегодня в 14:05", "вчера в 09:00", else "7 ноября".
export function whenText(at: number, now: number): string {
  const d = new Date(at);
  const n = new Date(now);
  if (sameDay(d, n)) return `сегодня в ${hhmm(d)}`;
  const y = new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1);
  if (sameDay(d, y)) return `вчера в ${hhmm(d)}`;
  return `${d.getDate()} ${MONTHS_GEN[d.getMonth()]}`;
}

// Hours and minutes for today, else day and short month name.
export function shortTime(at: number, now: number): string {
  const d = new Date(at);
  if (sameDay(d, new Date(now))) return hhmm(d);
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}`;
}

// "2026-11-07" -> "7 ноября"
export function dayMonth(date: string): string {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(date.trim());
  if (!m) return date;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return date;
  return `${Number(m[3])} ${MONTHS_GEN[month - 1]}`;
}

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) bytes = 0;
  if (bytes < 1024) return `${Math.round(bytes)} Б`;
  const units = ['КБ', 'МБ', 'ГБ', 'ТБ'];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const shown = v >= 100 || i === 0 ? Math.round(v).toString() : v.toFixed(1).replace('.', ',');
  return `${shown} ${units[i]}`;
}

// KB, or MB above 1 MB (the analysis cache line).
export function kbOrMb(bytes: number): string {
  if (bytes > 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1).replace('.', ',')} МБ`;
  return `${Math.round(bytes / 1024)} КБ`;
}

// Whole seconds (at least 1) under a minute; minutes and seconds under an
// hour; else hours and minutes; a zero remainder is left out.
export function renderDuration(ms: number): string {
  const s = Math.max(1, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  if (s < 60) return `${s} с`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = s % 60;
    return r ? `${m} мин ${r} с` : `${m} мин`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h} ч ${m} мин` : `${h} ч`;
}

export function lowerFirst(s: string): string {
  return s ? s.charAt(0).toLocaleLowerCase('ru') + s.slice(1) : s;
}

export function clip(s: string, max: number): string {
  return s.length > max ? s.slice(0, max) : s;
}
