// Rules of the community column's daily games, achievement cards, snowballs
// and presenter, without DOM. The service deals the cards and judges the
// result; the page plays the round and shows what the service answers.
import { errorText } from './people_core';

// ---- the games ----

export type GameId = 'memo' | 'frames';

export interface GameInfo { id: GameId; title: string; hint: string; pictures: number }

// Two games with their numbered pictures under /assets/games/<id>/.
export const GAMES: readonly GameInfo[] = [
  { id: 'memo', title: 'Пары', hint: 'Откройте все пары за меньшее число ходов', pictures: 20 },
  { id: 'frames', title: 'Раскадровка', hint: 'Соберите кадры утра по порядку', pictures: 10 },
];

export function gameInfo(g: unknown): GameInfo | null {
  return GAMES.find((x) => x.id === g) ?? null;
}

export function gamePicture(g: GameId, n: number): string {
  const info = gameInfo(g);
  return info && Number.isInteger(n) && n >= 1 && n <= info.pictures ? `/assets/games/${g}/${n}.webp` : '';
}

export interface TopLine { nick: string; score: number }
export interface GameEntry { g: GameId; done: boolean; score: number | null; place: number | null; players: number; top: TopLine[] }
export interface GameBoard { day: string; games: GameEntry[] }

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}
function rec(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

// The day's games as the poll's `game` or the "game" action carries them:
// {day, games: [{g, done, score, place, players, top: [{nick, score}]}]}.
// Games this page does not know are left out.
export function boardOf(v: unknown): GameBoard | null {
  const r = rec(v);
  if (!r || !str(r.day) || !Array.isArray(r.games)) return null;
  const games: GameEntry[] = [];
  for (const e of r.games) {
    const x = rec(e);
    const info = gameInfo(x?.g);
    if (!x || !info || games.some((g) => g.g === info.id)) continue;
    const top = Array.isArray(x.top)
      ? x.top.map(rec).filter((t): t is Record<string, unknown> => !!t && !!str(t.nick) && num(t.score) !== null)
        .map((t) => ({ nick: str(t.nick), score: t.score as number }))
      : [];
    games.push({ g: info.id, done: x.done === true, score: num(x.score), place: num(x.place), players: num(x.players) ?? 0, top });
  }
  return { day: str(r.day), games };
}

// The games "new" mark: a day not seen yet that still has a game to play.
export function gamesNew(board: GameBoard | null, seenDay: string | null): boolean {
  return !!board && board.day !== seenDay && board.games.some((g) => !g.done);
}

export interface GameTry { tid: string; g: GameId; deck: number[] }

// The dealt round of "game_go": {tid, deck}. The memo deck holds each of its
// pictures exactly twice, the storyboard deck distinct frames; anything else
// cannot be played and reads as no round.
export function tryOf(v: unknown, g: GameId): GameTry | null {
  const r = rec(v);
  const info = gameInfo(g);
  if (!r || !info || (typeof r.tid !== 'string' && typeof r.tid !== 'number') || String(r.tid) === '' || !Array.isArray(r.deck)) return null;
  const deck = r.deck;
  if (deck.length < 2 || !deck.every((n) => Number.isInteger(n) && n >= 1 && n <= info.pictures)) return null;
  const counts = new Map<number, number>();
  for (const n of deck as number[]) counts.set(n, (counts.get(n) ?? 0) + 1);
  const want = g === 'memo' ? 2 : 1;
  if ([...counts.values()].some((c) => c !== want)) return null;
  return { tid: String(r.tid), g, deck: deck as number[] };
}

// ---- pairs ----

export interface Memo {
  deck: number[];
  open: number[]; // positions face up and not matched (at most two)
  matched: boolean[];
  moves: number; // pairs turned over
  flips: number[]; // every position turned, in order: the round's `inp`
}

export function memoStart(deck: number[]): Memo {
  return { deck, open: [], matched: deck.map(() => false), moves: 0, flips: [] };
}

// Turns the card at `pos`; null when that card cannot be turned (matched,
// already face up, or no such card). Two cards that did not match stay up
// until the next turn.
export function memoFlip(m: Memo, pos: number): Memo | null {
  if (!Number.isInteger(pos) || pos < 0 || pos >= m.deck.length || m.matched[pos]) return null;
  let open = m.open.length === 2 ? [] : m.open;
  if (open.includes(pos)) return null;
  open = [...open, pos];
  const matched = [...m.matched];
  let moves = m.moves;
  if (open.length === 2) {
    moves++;
    if (m.deck[open[0]] === m.deck[open[1]]) {
      matched[open[0]] = matched[open[1]] = true;
      open = [];
    }
  }
  return { deck: m.deck, open, matched, moves, flips: [...m.flips, pos] };
}

export function memoDone(m: Memo): boolean {
  return m.matched.every(Boolean);
}

// ---- storyboard ----

export interface Frames {
  deck: number[]; // frame numbers as dealt
  order: number[]; // positions in the deck, in the order the user put them: the round's `inp`
}

export function framesStart(deck: number[]): Frames {
  return { deck, order: [] };
}

// Puts the frame at `pos` next on the strip, or takes it off again when it
// is already there.
export function framesPick(f: Frames, pos: number): Frames {
  if (!Number.isInteger(pos) || pos < 0 || pos >= f.deck.length) return f;
  const order = f.order.includes(pos) ? f.order.filter((p) => p !== pos) : [...f.order, pos];
  return { deck: f.deck, order };
}

export function framesDone(f: Frames): boolean {
  return f.order.length === f.deck.length;
}

// How many frames stand where they belong.
export function framesRight(f: Frames): number {
  const sorted = [...f.deck].sort((a, b) => a - b);
  return f.order.filter((pos, i) => f.deck[pos] === sorted[i]).length;
}

// ---- results ----

export interface GameResult { score: number; place: number | null; players: number; best: number | null }

export function resultOf(v: unknown): GameResult | null {
  const r = rec(v);
  const score = num(r?.score);
  if (!r || score === null) return null;
  return { score, place: num(r.place), players: num(r.players) ?? 0, best: num(r.best) };
}

export function resultLine(r: { score: number | null; place: number | null; players: number }): string {
  if (r.score === null) return '';
  const pts = `${r.score} ${plural(r.score, 'очко', 'очка', 'очков')}`;
  if (r.place === null) return pts;
  return r.players > 0 ? `${pts} · ${r.place}-е место из ${r.players}` : `${pts} · ${r.place}-е место`;
}

export function plural(n: number, one: string, few: string, many: string): string {
  const m10 = Math.abs(n) % 10, m100 = Math.abs(n) % 100;
  if (m10 === 1 && m100 !== 11) return one;
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
  return many;
}

// The games' own refusals, then the column's texts.
export function gameErrorText(code: unknown): string {
  if (code === 'login') return 'Войдите в аккаунт, чтобы играть.';
  if (code === 'played') return 'Сегодня уже сыграно — новая игра завтра.';
  if (code === 'expired') return 'Раунд устарел — начни заново.';
  return errorText(code);
}

// ---- achievement cards ----

export interface Achievement { n: number; title: string; how: string }

export const ACHIEVEMENTS: readonly Achievement[] = [
  { n: 1, title: 'Первый шаг', how: 'Зайти в сообщество' },
  { n: 2, title: 'Привет всем', how: 'Написать первое сообщение' },
  { n: 3, title: 'Собеседник', how: 'Написать сто сообщений' },
  { n: 4, title: 'В лицо', how: 'Поставить фото профиля' },
  { n: 5, title: 'Свой звук', how: 'Загрузить трек профиля' },
  { n: 6, title: 'Меломан', how: 'Послушать десять чужих треков' },
  { n: 7, title: 'Снежок', how: 'Бросить первый снежок' },
  { n: 8, title: 'Меткий', how: 'Попасть снежком пятьдесят раз' },
  { n: 9, title: 'Сугроб', how: 'Получить двадцать снежков' },
  { n: 10, title: 'Марафон', how: 'Отрендерить ролик дольше часа' },
  { n: 11, title: 'Ночная смена', how: 'Монтировать после полуночи' },
  { n: 12, title: 'Ранняя пташка', how: 'Монтировать до семи утра' },
  { n: 13, title: 'Пары', how: 'Сыграть в «Пары»' },
  { n: 14, title: 'Цепкая память', how: 'Собрать «Пары» без единой ошибки' },
  { n: 15, title: 'Раскадровка', how: 'Сыграть в «Раскадровку»' },
  { n: 16, title: 'Режиссёр', how: 'Собрать «Раскадровку» без ошибок' },
  { n: 17, title: 'Неделя игр', how: 'Играть семь дней подряд' },
  { n: 18, title: 'Месяц игр', how: 'Играть тридцать дней подряд' },
  { n: 19, title: 'Лучший дня', how: 'Занять первое место в игре дня' },
  { n: 20, title: 'Тройка', how: 'Попасть в тройку игры дня' },
  { n: 21, title: 'Голос', how: 'Ответить на опрос' },
  { n: 22, title: 'Вопрос дня', how: 'Задать свой опрос' },
  { n: 23, title: 'Сердечко', how: 'Отметить чужое сообщение' },
  { n: 24, title: 'Любимец', how: 'Собрать пятьдесят отметок' },
  { n: 25, title: 'Звукорежиссёр', how: 'Поставить сто звуков на таймлайн' },
  { n: 26, title: 'Композитор', how: 'Поставить пятьдесят треков музыки' },
  { n: 27, title: 'Футажист', how: 'Поставить пятьдесят футажей' },
  { n: 28, title: 'Шрифтовик', how: 'Установить десять шрифтов' },
  { n: 29, title: 'Ножницы', how: 'Вырезать фон двадцать раз' },
  { n: 30, title: 'Субтитры', how: 'Сделать первые субтитры' },
  { n: 31, title: 'Старожил', how: 'Сто дней в Studio' },
  { n: 32, title: 'Легенда', how: 'Собрать все остальные карточки' },
];

export function achCard(n: number): string {
  return `/assets/ach/${n}.webp`;
}

export function achievement(n: number): Achievement | null {
  return ACHIEVEMENTS[n - 1] ?? null;
}

// Earned card numbers from `ach` or `ach_new`: known cards, once each, in
// card order.
export function achOf(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  const set = new Set(v.filter((n): n is number => Number.isInteger(n) && n >= 1 && n <= ACHIEVEMENTS.length));
  return [...set].sort((a, b) => a - b);
}

// ---- snowballs ----

export interface Hit { id: number; from: number; nick: string }

// The poll's `incoming`: the snowballs that hit the user since `since`.
export function incomingOf(v: unknown): Hit[] {
  if (!Array.isArray(v)) return [];
  return v.map(rec).filter((x): x is Record<string, unknown> => !!x && Number.isInteger(x.id))
    .map((x) => ({ id: x.id as number, from: num(x.from) ?? 0, nick: str(x.nick) }));
}

// The hits not shown yet; a poll that answers one again shows nothing new.
export function freshHits(seen: Set<number>, hits: Hit[]): Hit[] {
  const out: Hit[] = [];
  for (const hit of hits) {
    if (seen.has(hit.id)) continue;
    seen.add(hit.id);
    out.push(hit);
  }
  return out;
}

export function hitText(hits: Hit[]): string {
  if (!hits.length) return '';
  const nicks = [...new Set(hits.map((x) => x.nick || 'Кто-то'))];
  if (hits.length === 1) return `Вам прилетел снежок от ${nicks[0]}!`;
  return `Вам прилетело ${hits.length} ${plural(hits.length, 'снежок', 'снежка', 'снежков')}: ${nicks.join(', ')}`;
}

// How snowed-in a person looks: 0 (clean) to 3 (under a drift).
export function snowLevel(n: unknown): number {
  if (typeof n !== 'number' || !(n > 0)) return 0;
  return n >= 5 ? 3 : n >= 2 ? 2 : 1;
}

// Snow over the window (browser storage `cv_snow`, a JSON value): on only
// when it says so.
export function snowOn(stored: string | null): boolean {
  try {
    const v = JSON.parse(stored ?? 'false');
    return v === true || v === 1;
  } catch {
    return false;
  }
}

// ---- the presenter ----

export const HOST_MOVES = ['w1', 'w2', 'w3', 'w4', 'w5'] as const;

// The presenter's spoken lines, by clip name.
export const HOST_LINES: Readonly<Record<string, string>> = {
  1: 'Привет! Игры дня уже ждут.',
  2: 'Найдите все пары — чем меньше ходов, тем лучше.',
  3: 'Соберите кадры утра по порядку.',
  4: 'Отлично сыграно!',
  5: 'Неплохо. Завтра будет новая игра.',
  6: 'Новая карточка в коллекцию!',
  7: 'Ой, снежок!',
};

export type HostMoment = 'hello' | 'memo' | 'frames' | 'good' | 'fair' | 'card' | 'hit';
const MOMENT_LINES: Record<HostMoment, string> = { hello: '1', memo: '2', frames: '3', good: '4', fair: '5', card: '6', hit: '7' };

// The clips of one moment: a greeting begins with a wave.
export function hostClips(moment: HostMoment, rand: number): string[] {
  const line = MOMENT_LINES[moment];
  if (moment !== 'hello') return [line];
  const i = Math.min(HOST_MOVES.length - 1, Math.max(0, Math.floor(rand * HOST_MOVES.length)));
  return [HOST_MOVES[i], line];
}

export function hostLineOf(clips: string[]): string {
  for (const c of clips) if (Object.hasOwn(HOST_LINES, c)) return HOST_LINES[c];
  return '';
}

// Every clip the presenter has, the moment's own first.
export function hostAllClips(): string[] {
  return [...HOST_MOVES, ...Object.keys(HOST_LINES)];
}

// The page asks for the moment's clips first and for the others in a
// second call.
export function hostRequests(first: string[]): [string[], string[]] {
  return [first, hostAllClips().filter((c) => !first.includes(c))];
}

// Clips with transparency: WebM where the engine plays VP9, else QuickTime.
export function hostExt(canWebm: boolean): 'webm' | 'mov' {
  return canWebm ? 'webm' : 'mov';
}

// The clips of a moment that lie on disk, in order.
export function hostPlayable(clips: string[], have: Record<string, string>): string[] {
  return clips.filter((c) => typeof have[c] === 'string' && have[c] !== '');
}

// A good round earns the cheering line.
export function resultMoment(score: number): HostMoment {
  return score >= 70 ? 'good' : 'fair';
}
