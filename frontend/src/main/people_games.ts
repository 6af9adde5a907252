// The community column's games block: the daily games with their rounds,
// the achievement cards, snowballs thrown at people and the animated
// presenter who comments on all of it. The column mounts it and hands it
// every poll answer; rules live in lib/people_games_core.
import '../styles/people_games.css';
import { h, clear } from '../lib/dom';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/people';
import { asAnswer, type ApiAnswer, failedCall } from '../lib/people_core';
import {
  ACHIEVEMENTS, achCard, achOf, achievement, boardOf, framesDone, framesPick, framesStart, freshHits,
  gameErrorText, gameInfo, gamePicture, gamesNew, GAMES, hitText, hostClips, hostExt, hostLineOf, hostPlayable, hostRequests,
  incomingOf, memoDone, memoFlip, memoStart, resultLine, resultMoment, resultOf, snowLevel, snowOn, tryOf,
  type Frames, type GameBoard, type GameId, type GameTry, type HostMoment, type Memo,
} from '../lib/people_games_core';
import { openOverlay, type OverlayHandle } from './overlay';
import { notify } from './services';
import { readStorage, writeStorage } from '../lib/storage';

// What the column lends the block.
export interface GamesHooks {
  poll: () => void; // poll now
  ownAction: () => void; // the 3 s cadence for the next 120 s
}

const g = {
  hooks: null as GamesHooks | null,
  board: null as GameBoard | null,
  // What the last ask for the board came to while there is none: waiting,
  // an error code of the service (or 'net'), or 'none' for a day without games.
  boardState: 'wait' as string,
  open: false,
  earned: [] as number[],
  celebrated: new Set<number>(),
  baseline: false,
  hits: new Set<number>(),
  snow: new Map<number, number>(),
  playing: false,
  lastHello: 0,
  host: { ext: 'webm' as 'webm' | 'mov', have: {} as Record<string, string>, asked: new Map<string, number>(), coming: new Map<string, Promise<void>>() },
};

let block: HTMLElement;
let listEl: HTMLElement;
let newMark: HTMLElement;
let cardsBtn: HTMLElement;
let hostBox: HTMLElement;
let hostVideo: HTMLVideoElement;
let hostSay: HTMLElement;
let snowBtn: HTMLElement;


async function api(body: Record<string, unknown>): Promise<ApiAnswer> {
  return asAnswer(await cmd.peopleApi(body).catch(failedCall));
}

// ---- the presenter ----

// The clips of a moment, fetched by the program on first use; the first
// ask brings the moment's own clips, the next one all the others. A moment
// whose clips are still on their way waits for them; a clip that did not
// come is asked for again ten minutes later.
const ASK_AGAIN_MS = 10 * 60_000;

function ask(clips: string[]): Promise<void> | null {
  const now = Date.now();
  const names = clips.filter((c) => !g.host.have[c] && !g.host.coming.has(c) && now - (g.host.asked.get(c) ?? -Infinity) >= ASK_AGAIN_MS);
  if (!names.length) return null;
  const p = cmd.hostFiles(names, g.host.ext).then((r) => void Object.assign(g.host.have, r.have))
    .catch(() => { /* no folder for clips: the presenter stays quiet */ })
    .finally(() => names.forEach((c) => g.host.coming.delete(c)));
  names.forEach((c) => {
    g.host.asked.set(c, now);
    g.host.coming.set(c, p);
  });
  return p;
}

async function hostHave(clips: string[]): Promise<Record<string, string>> {
  const first = ask(clips);
  if (first) {
    await first;
    void ask(hostRequests(clips)[1]);
  }
  await Promise.all(clips.map((c) => g.host.coming.get(c)));
  return g.host.have;
}

let hostQueue: Promise<void> = Promise.resolve();
let hostTurn = 0;
let stopClip: (() => void) | null = null;

function playClip(path: string): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      hostVideo.removeEventListener('ended', done);
      hostVideo.removeEventListener('error', done);
      clearTimeout(limit);
      stopClip = null;
      resolve();
    };
    // A clip that never ends (or never starts) does not hold the presenter.
    const limit = setTimeout(done, 15_000);
    stopClip = () => {
      hostVideo.pause();
      done();
    };
    hostVideo.addEventListener('ended', done);
    hostVideo.addEventListener('error', done);
    hostVideo.muted = false;
    hostVideo.src = convertFileSrc(path);
    // Without a gesture yet the engine may refuse sound: the clip plays silent.
    hostVideo.play().catch(() => {
      hostVideo.muted = true;
      return hostVideo.play();
    }).catch(done);
  });
}

// The presenter says the moment's line: its clips play one after another,
// the words stand beside them. A newer moment cuts in: what the user just
// did matters more than an older line.
function present(moment: HostMoment): Promise<void> {
  const turn = ++hostTurn;
  stopClip?.();
  hostQueue = hostQueue.then(async () => {
    if (turn !== hostTurn) return;
    hostBox.classList.remove('is-on');
    if (!hostBox.closest('.pg-dialog') && document.getElementById('peopleColumn')?.classList.contains('is-closed')) return;
    const clips = hostClips(moment, Math.random());
    const have = await hostHave(clips);
    const playable = hostPlayable(clips, have);
    if (!playable.length || turn !== hostTurn) return;
    hostSay.textContent = hostLineOf(clips);
    hostBox.classList.add('is-on');
    hostBox.dataset.moment = moment;
    for (const c of playable) {
      if (turn !== hostTurn) return;
      await playClip(have[c]);
    }
    if (turn === hostTurn) hostBox.classList.remove('is-on');
  });
  return hostQueue;
}

// ---- the day board ----

// Rebuilt only when what it shows changed, so a poll never swallows a click.
let boardKey = '';

function renderBoard(): void {
  newMark.hidden = !gamesNew(g.board, readStorage('games_new_seen'));
  cardsBtn.textContent = `Карточки ${g.earned.length}/${ACHIEVEMENTS.length}`;
  renderScreen();
  const key = JSON.stringify([g.board, g.playing]);
  if (key === boardKey) return;
  boardKey = key;
  clear(listEl);
  for (const info of GAMES) {
    const entry = g.board?.games.find((e) => e.g === info.id);
    const line = entry?.done ? resultLine(entry) : info.hint;
    const play = h('button', { class: 'btn btn-sm btn-accent pg-play', type: 'button', disabled: !!entry?.done || g.playing || !g.board },
      entry?.done ? 'Сыграно' : 'Играть');
    play.addEventListener('click', () => void startRound(info.id));
    listEl.appendChild(h('li', { class: 'pg-game' + (entry?.done ? ' is-done' : ''), 'data-g': info.id },
      h('img', { class: 'pg-thumb', alt: '', src: gamePicture(info.id, info.id === 'memo' ? 7 : 1) }),
      h('div', { class: 'pg-game-text' }, h('b', {}, info.title), h('span', { class: 'pg-line' }, line)),
      play));
  }
}

async function refreshBoard(): Promise<void> {
  if (!g.board && g.boardState !== 'wait') {
    g.boardState = 'wait';
    renderBoard();
  }
  const reply = await api({ a: 'game' });
  const board = boardOf(reply);
  if (reply.ok !== false && board) {
    g.board = board;
    g.boardState = 'ok';
  } else if (!g.board) {
    g.boardState = reply.ok === false ? String(reply.error || 'net') : 'none';
  }
  renderBoard();
}

// The screen's lead line while there is no board: never an endless wait.
function boardLead(): HTMLElement {
  if (g.board) return h('p', { class: 'pgs-lead' }, 'Две короткие игры каждый день, одна попытка на каждую. Очки дня видят все в сообществе.');
  if (g.boardState === 'wait') return h('p', { class: 'pgs-lead' }, 'Игры дня загружаются…');
  const text = g.boardState === 'none' ? 'Сегодня игр нет — загляните завтра.'
    : g.boardState === 'net' ? 'Сервис игр не ответил — проверьте интернет.'
      : gameErrorText(g.boardState);
  const retry = g.boardState === 'none' || g.boardState === 'login' ? null
    : h('button', { class: 'btn btn-sm pgs-retry', type: 'button', onclick: () => void refreshBoard() }, 'Повторить');
  return h('p', { class: 'pgs-lead pgs-lead-' + (g.boardState === 'none' ? 'empty' : 'failed') }, text, retry ? ' ' : null, retry);
}

function toggleBlock(): void {
  g.open = !g.open;
  block.classList.toggle('is-open', g.open);
  if (!g.open) return;
  if (g.board) writeStorage('games_new_seen', g.board.day);
  renderBoard();
  void refreshBoard();
}

// ---- a round ----

async function startRound(id: GameId): Promise<void> {
  if (g.playing) return;
  g.playing = true;
  renderBoard();
  try {
    const reply = await api({ a: 'game_go', g: id });
    if (reply.ok === false) return notify('error', gameErrorText(reply.error), false);
    const round = tryOf(reply, id);
    if (!round) return notify('error', gameErrorText(''), false);
    void present(id);
    await playRound(round);
  } finally {
    g.playing = false;
    renderBoard();
  }
}

function playRound(round: GameTry): Promise<void> {
  return new Promise((resolve) => {
    const info = gameInfo(round.g)!;
    const status = h('span', { class: 'pg-status' });
    const board = h('div', { class: `pg-board pg-${round.g}` });
    const foot = h('div', { class: 'pg-foot' });
    const body = h('div', { class: 'pg-round' },
      h('h2', {}, info.title), h('p', { class: 'pg-hint' }, info.hint), status, board, foot);
    let finished = false;
    // The presenter comments on the round from inside its dialog.
    body.prepend(hostBox);
    const overlay = openOverlay(body, {
      cls: 'pg-dialog', label: info.title, closeOnBackdrop: false,
      onClose: () => {
        block.insertBefore(hostBox, listEl);
        resolve();
      },
    });
    const finish = async (inp: number[]) => {
      if (finished) return;
      finished = true;
      clear(foot);
      foot.appendChild(h('span', { class: 'pg-wait' }, 'Считаю очки…'));
      await sendResult(round, inp, foot, overlay);
    };
    if (round.g === 'memo') memoRound(round, board, status, finish);
    else framesRound(round, board, status, foot, finish);
  });
}

function memoRound(round: GameTry, board: HTMLElement, status: HTMLElement, finish: (inp: number[]) => Promise<void>): void {
  let m: Memo = memoStart(round.deck);
  let closing: ReturnType<typeof setTimeout> | undefined;
  const cards = round.deck.map((_, pos) => {
    const b = h('button', { class: 'pg-card', type: 'button', 'aria-label': `Карта ${pos + 1}`, 'data-pos': String(pos) });
    b.addEventListener('click', () => turn(pos));
    return b;
  });
  const draw = () => {
    cards.forEach((b, pos) => {
      const up = m.matched[pos] || m.open.includes(pos);
      b.classList.toggle('is-up', up);
      b.classList.toggle('is-matched', m.matched[pos]);
      if (up && !b.firstChild) b.appendChild(h('img', { alt: '', src: gamePicture('memo', m.deck[pos]) }));
      if (!up) clear(b);
    });
    status.textContent = `Ходов: ${m.moves}`;
  };
  const turn = (pos: number) => {
    const next = memoFlip(m, pos);
    if (!next) return;
    clearTimeout(closing);
    m = next;
    draw();
    if (memoDone(m)) return void finish(m.flips);
    // A wrong pair turns back by itself a moment later (or at the next turn).
    if (m.open.length === 2) {
      closing = setTimeout(() => {
        m = { ...m, open: [] };
        draw();
      }, 1100);
    }
  };
  board.append(...cards);
  draw();
}

function framesRound(round: GameTry, board: HTMLElement, status: HTMLElement, foot: HTMLElement,
  finish: (inp: number[]) => Promise<void>): void {
  let f: Frames = framesStart(round.deck);
  const deckEl = h('div', { class: 'pg-deck' });
  const strip = h('ol', { class: 'pg-strip', 'aria-label': 'Монтажная лента' });
  const done = h('button', { class: 'btn btn-accent', type: 'button', disabled: true }, 'Готово');
  done.addEventListener('click', () => void finish(f.order));
  const pick = (pos: number) => {
    f = framesPick(f, pos);
    draw();
  };
  const draw = () => {
    clear(deckEl);
    clear(strip);
    round.deck.forEach((n, pos) => {
      const placed = f.order.includes(pos);
      const b = h('button', { class: 'pg-frame' + (placed ? ' is-placed' : ''), type: 'button', 'data-pos': String(pos), 'aria-label': `Кадр ${pos + 1}` },
        h('img', { alt: '', src: gamePicture('frames', n) }));
      b.addEventListener('click', () => pick(pos));
      deckEl.appendChild(b);
    });
    f.order.forEach((pos, i) => {
      const li = h('li', { class: 'pg-slot', 'data-pos': String(pos) }, h('img', { alt: '', src: gamePicture('frames', round.deck[pos]) }),
        h('span', {}, String(i + 1)));
      li.addEventListener('click', () => pick(pos));
      strip.appendChild(li);
    });
    for (let i = f.order.length; i < round.deck.length; i++) strip.appendChild(h('li', { class: 'pg-slot is-empty' }, h('span', {}, String(i + 1))));
    done.disabled = !framesDone(f);
    status.textContent = `На ленте: ${f.order.length} из ${round.deck.length}`;
  };
  board.append(deckEl, strip);
  foot.appendChild(done);
  draw();
}

async function sendResult(round: GameTry, inp: number[], foot: HTMLElement, overlay: OverlayHandle): Promise<void> {
  const reply = await api({ a: 'game_done', tid: round.tid, inp });
  clear(foot);
  const close = h('button', { class: 'btn btn-accent', type: 'button', onclick: () => overlay.close() }, 'Готово');
  const result = resultOf(reply);
  if (reply.ok === false || !result) {
    foot.append(h('span', { class: 'pg-error' }, gameErrorText(reply.error)), close);
    return;
  }
  foot.append(h('span', { class: 'pg-result' }, resultLine(result)), close);
  close.focus();
  void present(resultMoment(result.score));
  celebrate(achOf(reply.ach_new));
  void refreshBoard();
}

// ---- achievement cards ----

function celebrate(cards: number[]): void {
  const fresh = cards.filter((n) => !g.celebrated.has(n));
  if (!fresh.length) return;
  fresh.forEach((n) => g.celebrated.add(n));
  g.earned = [...new Set([...g.earned, ...fresh])].sort((a, b) => a - b);
  cardsBtn.classList.add('is-fresh');
  renderBoard();
  const names = fresh.map((n) => `«${achievement(n)?.title ?? n}»`).join(', ');
  notify('success', fresh.length === 1 ? `Новая карточка: ${names}` : `Новые карточки: ${names}`);
  void present('card');
}

function cardEl(n: number, earned: boolean, small = false): HTMLElement {
  const a = achievement(n)!;
  return h('figure', { class: 'pg-ach' + (earned ? ' is-earned' : '') + (small ? ' is-small' : ''), 'data-n': String(n), title: `${a.title} — ${a.how}` },
    h('img', { alt: a.title, src: achCard(n), loading: 'lazy' }),
    small ? null : h('figcaption', {}, h('b', {}, a.title), h('span', {}, a.how)));
}

// The whole collection, earned cards in colour.
function openCards(nick: string, earned: number[]): void {
  cardsBtn.classList.remove('is-fresh');
  const have = new Set(earned);
  const body = h('div', { class: 'pg-cards' },
    h('h2', {}, nick ? `Карточки: ${nick}` : 'Мои карточки'),
    h('p', { class: 'pg-hint' }, `Собрано ${have.size} из ${ACHIEVEMENTS.length}`),
    h('div', { class: 'pg-ach-grid' }, ...ACHIEVEMENTS.map((a) => cardEl(a.n, have.has(a.n)))));
  openOverlay(body, { cls: 'pg-dialog pg-cards-dialog', label: 'Карточки' });
}

// Another person's profile shows the cards they earned.
export function gamesProfile(card: HTMLElement, profile: Record<string, unknown> | undefined): void {
  const earned = achOf(profile?.ach);
  if (!earned.length) return;
  const nick = typeof profile?.nick === 'string' ? profile.nick : '';
  const strip = h('button', { class: 'pg-ach-strip', type: 'button', title: 'Все карточки' },
    ...earned.slice(0, 6).map((n) => cardEl(n, true, true)),
    earned.length > 6 ? h('span', { class: 'pg-more' }, `+${earned.length - 6}`) : null);
  strip.addEventListener('click', (e) => {
    e.stopPropagation();
    openCards(nick, earned);
  });
  card.appendChild(strip);
}

// ---- snowballs ----

function centreOf(el: Element | null): { x: number; y: number } | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

function flyBall(from: { x: number; y: number } | null, to: { x: number; y: number } | null): Promise<void> {
  if (!from || !to) return Promise.resolve();
  const ball = h('span', { class: 'pg-ball', 'aria-hidden': 'true' });
  document.body.appendChild(ball);
  const lift = Math.min(80, Math.abs(to.y - from.y) / 2 + 30);
  const anim = ball.animate([
    { transform: `translate(${from.x}px, ${from.y}px) scale(.6)` },
    { transform: `translate(${(from.x + to.x) / 2}px, ${Math.min(from.y, to.y) - lift}px) scale(1)`, offset: 0.5 },
    { transform: `translate(${to.x}px, ${to.y}px) scale(.9)` },
  ], { duration: 520, easing: 'ease-in-out' });
  return anim.finished.then(() => ball.remove(), () => ball.remove());
}

function splash(row: HTMLElement): void {
  row.classList.remove('is-hit');
  void row.offsetWidth;
  row.classList.add('is-hit');
  setTimeout(() => row.classList.remove('is-hit'), 900);
}

async function throwAt(id: number, row: HTMLElement): Promise<void> {
  g.hooks?.ownAction();
  const from = centreOf(document.querySelector('#peopleColumn .ppl-me .ppl-ava'));
  const [reply] = await Promise.all([api({ a: 'throw', to: id }), flyBall(from, centreOf(row.querySelector('.ppl-ava')))]);
  if (reply.ok === false) return notify('error', gameErrorText(reply.error), false);
  if (typeof reply.snow === 'number') g.snow.set(id, reply.snow);
  decorate(row);
  splash(row);
  celebrate(achOf(reply.ach_new));
}

function decorate(row: HTMLElement): void {
  const id = Number(row.dataset.id);
  row.dataset.snow = String(snowLevel(g.snow.get(id)));
  if (row.querySelector('.pg-snow-btn')) return;
  const b = h('button', { class: 'pg-snow-btn', type: 'button', title: 'Бросить снежок', 'aria-label': 'Бросить снежок' }, '❄');
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    void throwAt(id, row);
  });
  row.appendChild(b);
}

function decorateAll(): void {
  document.querySelectorAll<HTMLElement>('#peopleColumn .ppl-person').forEach(decorate);
}

// Snow falling over the window, for those who switched it on.
let snowfall: HTMLElement | null = null;

function setSnowfall(on: boolean): void {
  snowBtn.classList.toggle('is-on', on);
  snowBtn.setAttribute('aria-pressed', String(on));
  if (!on) {
    snowfall?.remove();
    snowfall = null;
    return;
  }
  if (snowfall) return;
  snowfall = h('div', { class: 'pg-snowfall', 'aria-hidden': 'true' });
  for (let i = 0; i < 40; i++) {
    const flake = h('span', {});
    flake.style.left = `${Math.random() * 100}%`;
    flake.style.animationDuration = `${7 + Math.random() * 9}s`;
    flake.style.animationDelay = `${-Math.random() * 16}s`;
    flake.style.setProperty('--drift', `${Math.round(Math.random() * 60 - 30)}px`);
    flake.style.setProperty('--size', `${2 + Math.random() * 4}px`);
    snowfall.appendChild(flake);
  }
  document.body.appendChild(snowfall);
}

// Someone hit the user: a splat over the window, a word, and quick polls.
function hitMe(text: string): void {
  g.hooks?.ownAction();
  const splat = h('div', { class: 'pg-splat', 'aria-hidden': 'true' });
  splat.style.left = `${15 + Math.random() * 55}%`;
  splat.style.top = `${15 + Math.random() * 50}%`;
  document.body.appendChild(splat);
  setTimeout(() => splat.remove(), 2600);
  notify('info', text);
  void present('hit');
}

// ---- the games screen of the rail ----

let screenBox: HTMLElement | null = null;
let screenKey = '';

function topList(entry: { top: { nick: string; score: number }[] } | undefined): HTMLElement | null {
  if (!entry?.top.length) return null;
  return h('ol', { class: 'pg-top' }, ...entry.top.map((t) => h('li', {}, h('span', { 'data-user': '' }, t.nick), h('b', {}, String(t.score)))));
}

function renderScreen(): void {
  if (!screenBox) return;
  const key = JSON.stringify([g.board, g.boardState, g.playing, g.earned]);
  if (key === screenKey) return;
  screenKey = key;
  clear(screenBox);
  const games = h('div', { class: 'pgs-games' });
  for (const info of GAMES) {
    const entry = g.board?.games.find((e) => e.g === info.id);
    const play = h('button', { class: 'btn btn-accent pg-play', type: 'button', disabled: !!entry?.done || g.playing || !g.board },
      entry?.done ? 'Сыграно сегодня' : 'Играть');
    play.addEventListener('click', () => void startRound(info.id));
    const shown = info.id === 'memo' ? [7, 1, 20] : [1, 5, 10];
    games.appendChild(h('article', { class: 'pgs-game' + (entry?.done ? ' is-done' : ''), 'data-g': info.id },
      h('div', { class: 'pgs-art' }, ...shown.map((n) => h('img', { alt: '', src: gamePicture(info.id, n) }))),
      h('h2', {}, info.title), h('p', { class: 'pg-hint' }, info.hint),
      entry?.done ? h('p', { class: 'pg-result' }, resultLine(entry)) : null,
      topList(entry), play));
  }
  const have = new Set(g.earned);
  screenBox.append(
    boardLead(),
    games,
    h('div', { class: 'pgs-cards-head' }, h('h2', {}, 'Карточки'), h('span', { class: 'pg-hint' }, `Собрано ${have.size} из ${ACHIEVEMENTS.length}`)),
    h('div', { class: 'pg-ach-grid' }, ...ACHIEVEMENTS.map((a) => cardEl(a.n, have.has(a.n)))));
}

// The rail's games screen shows the day's games large, with the top lines
// and the whole card collection.
function mountScreen(): void {
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'games') return;
    const screen = document.getElementById('screen-games');
    if (!screen) return;
    if (!screenBox) {
      screen.querySelector('.empty')?.remove();
      screenBox = h('div', { class: 'pgs' });
      screen.appendChild(screenBox);
    }
    if (g.board) writeStorage('games_new_seen', g.board.day);
    renderScreen();
    renderBoard();
    void refreshBoard();
  });
}

// ---- the column's hooks ----

export function gamesOnPoll(reply: ApiAnswer): void {
  if (!block) return;
  const board = boardOf(reply.game);
  if (board) {
    g.board = board;
    g.boardState = 'ok';
    if (g.open) writeStorage('games_new_seen', board.day);
  }
  const me = reply.me as Record<string, unknown> | undefined;
  const fresh = achOf(reply.ach_new);
  if (me && 'ach' in me) {
    g.earned = achOf(me.ach);
    // Cards held before this session are no news.
    if (!g.baseline) {
      g.baseline = true;
      g.earned.filter((n) => !fresh.includes(n)).forEach((n) => g.celebrated.add(n));
    }
  }
  if (Array.isArray(reply.people)) {
    for (const p of reply.people as Record<string, unknown>[]) if (typeof p?.id === 'number') g.snow.set(p.id, Number(p.snow) || 0);
  }
  renderBoard();
  decorateAll();
  celebrate(fresh);
  const hits = freshHits(g.hits, incomingOf(reply.incoming));
  if (hits.length) hitMe(hitText(hits));
}

export function mountGames(column: HTMLElement, before: HTMLElement | null, hooks: GamesHooks): void {
  g.hooks = hooks;
  newMark = h('span', { class: 'pg-new', hidden: true }, 'новое');
  cardsBtn = h('button', { class: 'pg-cards-btn', type: 'button' }, `Карточки 0/${ACHIEVEMENTS.length}`);
  cardsBtn.addEventListener('click', (e) => {
    e.stopPropagation();
    openCards('', g.earned);
  });
  snowBtn = h('button', { class: 'pg-snowfall-btn', type: 'button', title: 'Снег над окном', 'aria-label': 'Снег над окном', 'aria-pressed': 'false' }, '❄');
  snowBtn.addEventListener('click', () => {
    const on = !snowOn(readStorage('cv_snow'));
    writeStorage('cv_snow', JSON.stringify(on));
    setSnowfall(on);
  });
  const head = h('div', { class: 'pg-head' },
    h('button', { class: 'pg-toggle', type: 'button', 'aria-expanded': 'false', onclick: () => {
      toggleBlock();
      head.querySelector('.pg-toggle')?.setAttribute('aria-expanded', String(g.open));
    } }, h('span', {}, 'Игры дня'), newMark),
    h('div', { class: 'pg-head-tools' }, snowBtn, cardsBtn));
  hostVideo = h('video', { class: 'pg-host-video', muted: false, playsinline: true, preload: 'auto' });
  hostSay = h('span', { class: 'pg-host-say' });
  hostBox = h('div', { class: 'pg-host', 'aria-live': 'polite' }, hostVideo, hostSay);
  g.host.ext = hostExt(hostVideo.canPlayType('video/webm; codecs="vp9"') !== '');
  listEl = h('ul', { class: 'pg-list' });
  block = h('section', { class: 'pg', id: 'peopleGames', 'aria-label': 'Игры дня' }, head, hostBox, listEl);
  column.insertBefore(block, before && before.parentElement === column ? before : null);
  renderBoard();
  // Rows the column rebuilds get their snowball again.
  const people = column.querySelector('.ppl-list');
  if (people) new MutationObserver(decorateAll).observe(people, { childList: true });
  decorateAll();
  mountScreen();
  setSnowfall(snowOn(readStorage('cv_snow')));
  listen('show-anim', () => {
    if (Date.now() - g.lastHello < 30 * 60_000) return;
    g.lastHello = Date.now();
    void present('hello');
  });
}
