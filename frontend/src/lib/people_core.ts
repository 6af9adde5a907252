import { errorCode, errorWords } from './error_text';
// The community column's rules without DOM: error texts, the poll cadence,
// the user's activity, acts, surveys and the shapes read from the service.

const ERRORS: Record<string, string> = {
  login: 'Войдите в аккаунт, чтобы писать.',
  muted: 'Вам пока нельзя писать.',
  hidden_me: 'Сначала выберите, как вас показывать.',
  long: 'Слишком длинно.',
  link: 'Ссылки в чате нельзя.',
  fast: 'Не так быстро.',
  same: 'Это уже было.',
  gone: 'Он уже вышел из Studio.',
  self: 'Это ты.',
  dnd: 'Он просит не беспокоить.',
  pair: 'В него пока хватит — попробуйте через час.',
  full: 'Его и так завалило.',
  limit: 'На сегодня хватит.',
  q_empty: 'Напишите вопрос.',
  o_few: 'Нужно хотя бы два варианта.',
  o_same: 'Варианты повторяются.',
  net: 'Нет связи с сервером.',
  bad_reply: 'Сервер ответил что-то непонятное — попробуйте позже.',
};

export function errorText(code: unknown): string {
  return errorWords(typeof code === 'string' ? code : '', ERRORS, 'Не получилось.');
}

// What the photo and track uploads show for the service's own codes.
export function avatarErrorText(code: unknown): string {
  if (code === 'limit') return 'Фото сегодня уже менялось — обновится завтра.';
  if (code === 'big') return 'Фото слишком большое.';
  return 'Фото не загрузилось — попробуем позже.';
}

export function trackErrorText(code: unknown): string {
  if (code === 'login') return ERRORS.login;
  if (code === 'limit') return 'Трек сегодня уже менялся — попробуйте завтра.';
  if (code === 'big') return 'Файл слишком большой.';
  if (code === 'read') return 'Не получилось прочитать звук — нужен файл длиннее секунды.';
  return 'Трек не загрузился — проверьте интернет и попробуйте ещё раз.';
}

// A rejection of people_api reads as the service's own failure answer. The
// service's answers always say `ok`; one that does not (`{}`) is no success.
export interface ApiAnswer { ok?: boolean; error?: string; [k: string]: unknown }
// A call the back end refused: its code ("server", "bad_reply" …), and only
// a call that got no answer at all is "net".
export function failedCall(e: unknown): ApiAnswer {
  return { ok: false, error: errorCode(e) || 'net' };
}

export function asAnswer(reply: unknown): ApiAnswer {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return { ok: false, error: 'net' };
  if (typeof (reply as ApiAnswer).ok !== 'boolean') return { ok: false, error: 'bad_reply' };
  return reply as ApiAnswer;
}

// ---- polling ----

export interface Cadence {
  visible: boolean;
  columnOpen: boolean;
  lastOwnAction: number; // ms: own chat, poll, snowball, or being hit
}

// Milliseconds between polls.
export function pollInterval(c: Cadence, now: number): number {
  if (!c.visible) return 60_000;
  if (c.columnOpen || now - c.lastOwnAction < 120_000) return 3_000;
  return 8_000;
}

export function pollDue(c: Cadence, lastPoll: number, now: number): boolean {
  return now - lastPoll >= pollInterval(c, now);
}

// Milliseconds until the column has something to do: the next poll, or the
// moment the activity seen now would become the current one. At least a
// second, so a poll still under way is not asked again at once; the column
// sleeps that long instead of ticking every second at rest.
export function nextWake(c: Cadence, lastPoll: number, activity: Activity, seen: string, now: number): number {
  const poll = lastPoll + pollInterval(c, now) - now;
  return Math.max(1_000, Math.min(poll, activity.dueIn(seen, now)));
}

// The usage events that become the next poll's act.
const USAGE_ACTS: Record<string, string> = {
  linkdl_done: 'dl',
  fonts_install: 'font',
  cutout_run: 'cutout',
  musicgen_done: 'musicgen',
  subs_done: 'subs',
  emoji_render: 'emoji',
  footage_drag: 'drag_footage',
};
export function actOfUsage(event: string): string | null {
  return USAGE_ACTS[event] ?? null;
}
export function actOfDrag(kind: string): string {
  return kind === 'sfx' || kind === 'music' || kind === 'footage' ? `drag_${kind}` : 'drag';
}

// ---- activity ----

// The user's activity: a new one must hold 8 s, and replaces the current
// one only when that is at least 30 s old.
export class Activity {
  current = '';
  private since = 0;
  private candidate = '';
  private candidateSince = 0;

  // Answers true when the current activity changed.
  observe(seen: string, now: number): boolean {
    if (seen === this.current) {
      this.candidate = '';
      return false;
    }
    if (seen !== this.candidate) {
      this.candidate = seen;
      this.candidateSince = now;
    }
    if (now - this.candidateSince < 8_000) return false;
    if (this.current !== '' && now - this.since < 30_000) return false;
    this.current = seen;
    this.since = now;
    this.candidate = '';
    return true;
  }

  // Milliseconds until observe(seen) may answer true; Infinity while the
  // activity seen is the current one.
  dueIn(seen: string, now: number): number {
    if (seen === this.current) return Infinity;
    const from = seen === this.candidate ? this.candidateSince : now;
    const held = from + 8_000;
    const free = this.current !== '' ? this.since + 30_000 : 0;
    return Math.max(held, free) - now;
  }
}

export function activityOf(section: string, listening: boolean, rendering: boolean): string {
  if (rendering) return 'render';
  if (listening) return 'listen';
  return section;
}

// A render that lasted long enough to be told to the others.
export function renderEvent(startedAt: number, endedAt: number): { a: 'ev'; t: 'render'; sec: number } | null {
  const sec = Math.round((endedAt - startedAt) / 1000);
  return sec >= 60 ? { a: 'ev', t: 'render', sec } : null;
}

// ---- surveys ----

export function surveyProblem(question: string, options: string[]): 'q_empty' | 'o_few' | 'o_same' | null {
  if (!question.trim()) return 'q_empty';
  const kept = options.map((o) => o.trim()).filter(Boolean);
  if (kept.length < 2) return 'o_few';
  const lower = kept.map((o) => o.toLowerCase());
  if (new Set(lower).size !== lower.length) return 'o_same';
  return null;
}

// ---- what the service answers ----

// A profile or shared track: an uploaded one by its address, or a file of
// the cloud library (`file`, `kind`; its `url` is then only a key).
export interface Track { url: string; title: string; dur: string; file?: string; kind?: 'sfx' | 'music' }
export interface Person { id: number; nick: string; avatar: string; status: string; track: Track | null }
export interface FeedItem { id: number; from: number; text: string }

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function trackOf(v: unknown): Track | null {
  if (!v || typeof v !== 'object') return null;
  const t = v as Record<string, unknown>;
  const file = str(t.file);
  if (!str(t.url) && /^[^/\\]+\.[A-Za-z0-9]{2,5}$/.test(file) && !file.includes('..'))
    return { url: `cloud:music/${file}`, title: str(t.title) || file.replace(/\.[^.]+$/, ''), dur: str(t.dur), file, kind: 'music' };
  if (!str(t.url)) return null;
  return { url: str(t.url), title: str(t.title) || 'Трек', dur: str(t.dur) };
}

export function peopleOf(v: unknown): Person[] {
  if (!Array.isArray(v)) return [];
  const out: Person[] = [];
  for (const p of v) {
    if (!p || typeof p !== 'object') continue;
    const r = p as Record<string, unknown>;
    if (typeof r.id !== 'number' || !str(r.nick)) continue;
    out.push({ id: r.id, nick: str(r.nick), avatar: str(r.avatar), status: str(r.status), track: trackOf(r.fav_track) });
  }
  return out;
}

export function feedOf(v: unknown): FeedItem[] {
  if (!Array.isArray(v)) return [];
  return v.filter((f): f is Record<string, unknown> => !!f && typeof f === 'object' && typeof (f as Record<string, unknown>).id === 'number')
    .map((f) => ({ id: f.id as number, from: typeof f.from === 'number' ? f.from : 0, text: str(f.text) }));
}

// Two letters for a picture that has not come (or never will).
export function initials(nick: string): string {
  const words = nick.trim().split(/\s+/).filter(Boolean);
  const letters = words.length > 1 ? words[0][0] + words[1][0] : [...(words[0] ?? '?')].slice(0, 2).join('');
  return letters.toUpperCase();
}

// "12.00" seconds as "0:12".
export function durationLabel(dur: string): string {
  const s = Math.round(Number(dur));
  if (!Number.isFinite(s) || s <= 0) return '';
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
