// The community chat's rules without DOM: messages with their polls,
// reactions and attachments, the poll composer's check, the profile and the
// user's own settings, the moderator flag and the switched-off column.
import { cleanPack } from './emoji_core';
import { surveyProblem } from './people_core';

// ---- messages ----

// A sound from the cloud library (sfx or music, by its cloud file name) or
// an uploaded track (by its address), as the chat carries it.
export interface Attachment { k: 'sfx' | 'music' | 'track'; f: string; u: string; t: string; d: string }

export interface PollData {
  q: string;
  o: string[];
  n: number[];
  my: number; // the option the user chose, -1 before
  quiz: boolean;
  right: number; // a quiz's answer once the service tells it, else -1
}

export interface Message {
  id: number;
  from: number;
  nick: string;
  text: string;
  t: number;
  att: Attachment | null;
  re: Record<string, number>;
  myRe: string;
  poll: PollData | null;
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}
function int(v: unknown, missing: number): number {
  return typeof v === 'number' && Number.isInteger(v) ? v : missing;
}
function rec(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

// Cloud file names are plain names; anything with a folder part is refused.
const CLOUD_NAME = /^[^/\\]+\.[A-Za-z0-9]{2,5}$/;

export function attachmentOf(v: unknown): Attachment | null {
  const a = rec(v);
  if (!a) return null;
  const k = a.k;
  if (k === 'sfx' || k === 'music') {
    const f = str(a.f);
    if (!CLOUD_NAME.test(f) || f.includes('..')) return null;
    return { k, f, u: '', t: str(a.t) || f.replace(/\.[^.]+$/, ''), d: str(a.d) };
  }
  if (k === 'track') {
    const u = str(a.u);
    if (!/^https?:\/\//.test(u)) return null;
    return { k, f: '', u, t: str(a.t) || 'Трек', d: str(a.d) };
  }
  return null;
}

// What `say` carries for an attachment: only the keys of its kind.
export function attachmentBody(a: Attachment): Record<string, string> {
  if (a.k === 'track') return a.d ? { k: a.k, u: a.u, t: a.t, d: a.d } : { k: a.k, u: a.u, t: a.t };
  return { k: a.k, f: a.f, t: a.t };
}

export function pollOf(v: unknown): PollData | null {
  const p = rec(v);
  if (!p || !Array.isArray(p.o)) return null;
  const o = p.o.map(str);
  if (o.length < 2) return null;
  const n = o.map((_, i) => Math.max(0, int(Array.isArray(p.n) ? p.n[i] : 0, 0)));
  const my = int(p.my, -1);
  const right = int(p.right, -1);
  return { q: str(p.q), o, n, my: my >= 0 && my < o.length ? my : -1, quiz: p.quiz === true, right: right < o.length ? right : -1 };
}

// A message of the feed; a deleted one (`gone`) reads as its id alone.
export function messageOf(v: unknown): Message | { id: number; gone: true } | null {
  const m = rec(v);
  if (!m || typeof m.id !== 'number') return null;
  if (m.gone) return { id: m.id, gone: true };
  const re: Record<string, number> = {};
  const r = rec(m.re);
  if (r) for (const [e, n] of Object.entries(r)) if (typeof n === 'number' && n > 0) re[e] = n;
  return {
    id: m.id, from: int(m.from, 0), nick: str(m.nick), text: str(m.text), t: int(m.t, 0), att: attachmentOf(m.att), re,
    myRe: str(m.my_re), poll: pollOf(m.poll),
  };
}

// The kept feed after a poll or a page of older messages: messages are
// replaced by id (votes and reactions change them), deleted ones leave,
// and the feed stays in id order with at most `cap` of the newest.
export function mergeFeed(kept: Message[], fresh: unknown, cap = 200): Message[] {
  const byId = new Map(kept.map((m) => [m.id, m]));
  if (Array.isArray(fresh))
    for (const v of fresh) {
      const m = messageOf(v);
      if (!m) continue;
      if ('gone' in m) byId.delete(m.id);
      else byId.set(m.id, m);
    }
  return [...byId.values()].sort((a, b) => a.id - b.id).slice(-cap);
}

// The id the next page of older messages comes before, or null when the
// feed is empty.
export function olderBefore(feed: Message[]): number | null {
  return feed.length ? feed[0].id : null;
}

// ---- polls and quizzes ----

export interface PollView {
  total: number;
  pct: number[]; // whole percents that add up to 100 (0 each when nobody voted)
  shown: boolean; // results are shown once the user answered, or to its author
}

export function pollView(p: PollData, own: boolean): PollView {
  const total = p.n.reduce((s, n) => s + n, 0);
  const pct = p.n.map(() => 0);
  if (total > 0) {
    // Largest remainders, so the bars add up to 100.
    const raw = p.n.map((n) => (n * 100) / total);
    raw.forEach((r, i) => (pct[i] = Math.floor(r)));
    let left = 100 - pct.reduce((s, v) => s + v, 0);
    const order = raw.map((r, i) => [r - Math.floor(r), i] as const).sort((a, b) => b[0] - a[0] || a[1] - b[1]);
    for (const [, i] of order) {
      if (left <= 0) break;
      pct[i]++;
      left--;
    }
  }
  return { total, pct, shown: own || p.my >= 0 };
}

// The poll as it stands right after the user's answer, before the service's.
export function voted(p: PollData, n: number): PollData {
  if (p.my >= 0 || n < 0 || n >= p.o.length) return p;
  return { ...p, my: n, n: p.n.map((c, i) => (i === n ? c + 1 : c)) };
}

// "1 голос", "3 голоса", "5 голосов".
export function votesLabel(n: number): string {
  const d = n % 10, dd = n % 100;
  const word = d === 1 && dd !== 11 ? 'голос' : d >= 2 && d <= 4 && (dd < 12 || dd > 14) ? 'голоса' : 'голосов';
  return `${n} ${word}`;
}

// The composer's survey: the trimmed question and non-empty options, or the
// code of what is wrong with it (the service's own codes and texts).
export function surveyBody(question: string, options: string[]): { body: { a: 'survey'; q: string; o: string[] } } | { error: 'q_empty' | 'o_few' | 'o_same' } {
  const problem = surveyProblem(question, options);
  if (problem) return { error: problem };
  return { body: { a: 'survey', q: question.trim(), o: options.map((o) => o.trim()).filter(Boolean) } };
}

// ---- reactions ----

export const REACTIONS = ['❤', '🔥', '😂', '👍', '😮'];

// The reactions the chat offers: the animated emoji of the pack the service
// names (each emoji once), then the plain ones, `max` in all.
export function reactionSet(pack: unknown, max = 6): { e: string; id: string }[] {
  const out: { e: string; id: string }[] = [];
  for (const it of cleanPack(pack)?.items ?? [])
    if (it.k === 'tgs' && it.e && !out.some((x) => x.e === it.e) && out.length < max) out.push({ e: it.e, id: it.id });
  for (const e of REACTIONS) if (out.length < max && !out.some((x) => x.e === e)) out.push({ e, id: '' });
  return out;
}

// A reaction of the user: the same one again takes it back, another one
// replaces it.
export function reacted(m: Message, e: string): { re: Record<string, number>; myRe: string } {
  const re = { ...m.re };
  const bump = (k: string, by: number) => {
    const n = (re[k] ?? 0) + by;
    if (n > 0) re[k] = n;
    else delete re[k];
  };
  if (m.myRe) bump(m.myRe, -1);
  if (m.myRe === e) return { re, myRe: '' };
  bump(e, 1);
  return { re, myRe: e };
}

// ---- the user ----

export interface Status { e: string; p: string; t: string; until: number }
export interface Me {
  id: number;
  nick: string; // as the others see the user (an invented one in mode 2)
  mod: boolean;
  mode: number;
  dnd: number; // Unix seconds until which nobody may disturb, 0 when off
  status: Status | null;
  statsHidden: boolean;
}

export function meOf(v: unknown): Me | null {
  const m = rec(v);
  if (!m || typeof m.id !== 'number') return null;
  const s = rec(m.status);
  return {
    id: m.id,
    nick: str(m.nick),
    // Only a true flag makes a moderator: "1" or "yes" do not.
    mod: m.mod === true,
    mode: int(m.mode, 0),
    dnd: int(m.dnd, 0),
    status: s ? { e: str(s.e), p: str(s.p), t: str(s.t), until: int(s.until, 0) } : null,
    statsHidden: !!int(m.stats_hidden, 0),
  };
}

// The status presets the menu offers; a text of the user's own is the other way.
export const STATUS_PRESETS: { p: string; e: string; label: string }[] = [
  { p: 'edit', e: '🎬', label: 'Монтирую — не отвлекайте' },
  { p: 'render', e: '⏳', label: 'Жду рендер' },
  { p: 'break', e: '☕', label: 'На перерыве' },
  { p: 'deadline', e: '🔥', label: 'Горит дедлайн' },
];
export const STATUS_MINUTES = [30, 60, 240, 1440];
export const DND_MINUTES = [0, 60, 480];

export function statusText(s: Status | null, nowSecs: number): string {
  if (!s || s.until <= nowSecs) return '';
  const label = s.t || STATUS_PRESETS.find((x) => x.p === s.p)?.label || '';
  return [s.e, label].filter(Boolean).join(' ');
}

// The `status` body: a preset or a text of the user's own (never both);
// minutes 0 clears it.
export function statusBody(choice: { p?: string; t?: string; e?: string }, minutes: number): Record<string, unknown> | null {
  if (minutes === 0) return { a: 'status', e: '', minutes: 0, t: '' };
  const t = (choice.t ?? '').trim();
  const preset = STATUS_PRESETS.find((x) => x.p === choice.p);
  if (t) return { a: 'status', e: choice.e ?? '', minutes, t };
  if (preset) return { a: 'status', e: choice.e || preset.e, minutes, p: preset.p };
  return null;
}

// "до 14:05" for a do-not-disturb that still runs.
export function untilLabel(untilSecs: number, nowSecs: number): string {
  if (untilSecs <= nowSecs) return '';
  const d = new Date(untilSecs * 1000);
  return `до ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

// ---- profiles ----

export interface About { bio: string; work: string; hire: boolean; tg: string }
export interface ShelfItem { k: 'sfx' | 'music'; f: string; t: string }
export interface Profile {
  id: number;
  about: About;
  shelf: ShelfItem[];
  stats: Record<string, number> | null; // null when the person hides them
  muted: boolean;
}

export function shelfOf(v: unknown): ShelfItem[] {
  if (!Array.isArray(v)) return [];
  const out: ShelfItem[] = [];
  for (const s of v) {
    const a = attachmentOf(s);
    if (a && a.k !== 'track') out.push({ k: a.k, f: a.f, t: a.t });
  }
  return out;
}

export function profileOf(v: unknown): Profile | null {
  const p = rec(v);
  if (!p || typeof p.id !== 'number') return null;
  const a = rec(p.about) ?? {};
  const s = rec(p.stats);
  let stats: Record<string, number> | null = null;
  if (s) {
    stats = {};
    for (const [k, n] of Object.entries(s)) if (typeof n === 'number') stats[k] = n;
  }
  return {
    id: p.id,
    about: { bio: str(a.bio), work: str(a.work), hire: a.hire === 1 || a.hire === true, tg: str(a.tg) },
    shelf: shelfOf(p.shelf),
    stats,
    muted: p.muted === true,
  };
}

// The `about` body from the form: trimmed texts, hire as 0 or 1, the
// messenger name with one leading "@" (or empty).
export function aboutBody(a: About): { a: 'about'; bio: string; work: string; hire: 0 | 1; tg: string } {
  const tg = a.tg.trim().replace(/^@+/, '');
  return { a: 'about', bio: a.bio.trim(), work: a.work.trim(), hire: a.hire ? 1 : 0, tg: tg ? '@' + tg : '' };
}

export const STAT_LABELS: Record<string, string> = { drag: 'перетаскиваний', render: 'рендеров', chat: 'сообщений', days: 'дней в Studio' };
export const TOP_METRICS: { metric: string; label: string }[] = [
  { metric: 'drag', label: 'Перетаскивания' },
  { metric: 'render', label: 'Рендеры' },
  { metric: 'chat', label: 'Чат' },
];

export interface TopRow { id: number; nick: string; v: number }
export function topOf(v: unknown): TopRow[] {
  if (!Array.isArray(v)) return [];
  return v.map(rec).filter((r): r is Record<string, unknown> => !!r && typeof r.id === 'number')
    .map((r) => ({ id: r.id as number, nick: str(r.nick) || 'Кто-то', v: int(r.v, 0) }));
}

// ---- the column switched off ----

// What the column sends when it is switched on again: the way of being
// shown the user had before (1 or 2); an invisible user stays invisible.
export function modeAfterSwitchOn(stored: string | null): 1 | 2 | null {
  return stored === '1' || stored === '2' ? Number(stored) as 1 | 2 : stored === null ? 1 : null;
}
