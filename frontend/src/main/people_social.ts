// The community column's chat and profiles: messages with attachments,
// polls and quizzes, reactions, the user's own profile, status and
// do-not-disturb, the weekly top, the moderators' tools and switching the
// column off. people.ts owns the column; this module fills its chat and
// panels through the host it is given.
import '../styles/people_social.css';
import { append, clear, h } from '../lib/dom';
import { icon } from '../lib/icons';
import { listen } from '../ipc';
import * as cmd from '../commands/people';
import { cloudMusicCache, cloudMusicInfo, cloudMusicRows } from '../commands/cloud';
import { cancelDrag, cloudLibDownload, confirmDrag, prepareDragSequence } from '../commands/sounds';
import { emojiPack, emojiTgs } from '../commands/emoji';
import { isValidPackName } from '../lib/emoji_core';
import { asAnswer, durationLabel, errorText, type ApiAnswer, type Person, type Track, failedCall } from '../lib/people_core';
import { gameInfo } from '../lib/people_games_core';
import {
  DND_MINUTES, STATUS_MINUTES, STATUS_PRESETS, STAT_LABELS, TOP_METRICS, aboutBody, attachmentBody, meOf, mergeFeed,
  messageOf, modeAfterSwitchOn, olderBefore, pollView, profileOf, reacted, reactionSet, shelfOf, statusBody, statusText, surveyBody, topOf,
  untilLabel, voted, votesLabel, type Attachment, type Me, type Message, type Profile, type ShelfItem,
} from '../lib/people_social_core';
import { rowActions } from './sounds';
import { libraryFor } from './sounds/library';
import { notify } from './services';
import { readStorage, writeStorage } from '../lib/storage';

export interface SocialHost {
  column: HTMLElement;
  head: HTMLElement;
  feedBox: HTMLElement;
  form: HTMLFormElement;
  sayInput: HTMLInputElement;
  trackButton(track: Track): HTMLElement;
  people(): Person[];
  meTrack(): Track | null;
  poll(): void;
  ownAction(): void;
  setAct(act: string): void;
  // Unfolds the column.
  open(): void;
  // The column's polling, stopped while it is switched off.
  start(): void;
  stop(): void;
}

const ui = {
  feed: [] as Message[],
  me: null as Me | null,
  pin: null as Message | null,
  more: true,
  // How many messages are kept: more once the user loaded older ones.
  keep: 200,
  att: null as Attachment | null,
  off: false,
  musicInfo: new Map<string, Promise<{ title: string; dur: string } | null>>(),
};

let host: SocialHost;
let feedList: HTMLElement;
let olderBtn: HTMLButtonElement;
let pinBar: HTMLElement;
let attChip: HTMLElement;
let sheet: HTMLElement | null = null;
let offStrip: HTMLElement;

const nowSecs = () => Math.floor(Date.now() / 1000);

async function api(body: Record<string, unknown>): Promise<ApiAnswer> {
  return asAnswer(await cmd.peopleApi(body).catch(failedCall));
}

// Sends an action; a refusal shows its text and answers null.
async function act(body: Record<string, unknown>): Promise<ApiAnswer | null> {
  const reply = await api(body);
  if (reply.ok === false) {
    notify('error', errorText(reply.error), false);
    return null;
  }
  return reply;
}


// ---- sounds in the chat ----

// Title and duration of a cloud music file, asked once per file.
function musicInfo(file: string): Promise<{ title: string; dur: string } | null> {
  let p = ui.musicInfo.get(file);
  if (!p) {
    p = cloudMusicInfo([file]).then((rows) => {
      const r = rows.find((x) => x.file === file);
      return r ? { title: r.title, dur: r.dur === null || r.dur === undefined ? '' : String(r.dur) } : null;
    }).catch(() => null);
    ui.musicInfo.set(file, p);
  }
  return p;
}

// A cloud music track without its title gets it from the catalogue.
export async function withMusicInfo(track: Track): Promise<Track> {
  if (!track.file || track.kind !== 'music' || (track.title !== track.file.replace(/\.[^.]+$/, '') && track.dur)) return track;
  const info = await musicInfo(track.file);
  return info ? { ...track, title: info.title || track.title, dur: track.dur || info.dur } : track;
}

function trackOfAttachment(a: Attachment | ShelfItem): Track {
  if (a.k === 'track') return { url: (a as Attachment).u, title: a.t, dur: (a as Attachment).d };
  return { url: `cloud:${a.k}/${a.f}`, title: a.t, dur: '', file: a.f, kind: a.k };
}

// Where a shared sound is on disk: the cloud library's copy, or the
// program's cache of an uploaded track.
export function trackPath(track: Track): Promise<string> {
  if (track.file && track.kind === 'sfx') return cloudLibDownload(track.file, 'sfx');
  if (track.file) return cloudMusicCache(track.file);
  return cmd.peopleTrackCache(track.url);
}

// Pressed and moved: the sound goes to the timeline like one of the library's.
function dragHandle(track: Track): HTMLElement {
  const el = h('span', { class: 'pps-drag', title: 'Перетащите на таймлайн', 'aria-label': 'Перетащить на таймлайн' }, '⠿');
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX, y0 = e.clientY;
    let moved = false;
    const prepared = trackPath(track).then((path) => prepareDragSequence(path, undefined, undefined, track.title)).then(() => true, () => false);
    const move = (ev: PointerEvent) => {
      if (moved || Math.hypot(ev.clientX - x0, ev.clientY - y0) <= 5) return;
      moved = true;
      void prepared.then((ok) => {
        if (!ok) return;
        confirmDrag().catch(() => {});
        // The column's drag done names the screen; a chat sound names its kind.
        const off = listen<{ dropped?: boolean }>('cv-drag-done', ({ payload }) => {
          off();
          if (payload?.dropped) setTimeout(() => host.setAct(track.kind === 'sfx' ? 'drag_sfx' : 'drag_music'), 0);
        });
      });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!moved) void prepared.then((ok) => { if (ok) cancelDrag().catch(() => {}); });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  return el;
}

function soundRow(a: Attachment | ShelfItem, extra?: HTMLElement | null): HTMLElement {
  const track = trackOfAttachment(a);
  const dur = h('span', { class: 'ppl-dur' }, durationLabel((a as Attachment).d ?? ''));
  if (a.k === 'music')
    void musicInfo(a.f).then((info) => { if (info) dur.textContent = durationLabel(info.dur); });
  return h('div', { class: 'pps-sound', 'data-kind': a.k },
    host.trackButton(track),
    icon(a.k === 'sfx' ? 'volume' : 'music', 'ic pps-kind'),
    h('span', { class: 'pps-sound-title', 'data-user': '' }, a.t),
    dur,
    a.k === 'track' ? null : dragHandle(track),
    extra ?? null);
}

// ---- animated reactions ----

type Lottie = typeof import('lottie-web/build/player/lottie_light').default;
let lottiePromise: Promise<Lottie> | null = null;

// The reactions offered; animated ones come from the pack the poll names.
const anim = { pack: '', set: reactionSet(null), tgs: new Map<string, Promise<unknown>>() };

async function usePack(name: unknown): Promise<void> {
  if (typeof name !== 'string' || !isValidPackName(name) || name === anim.pack) return;
  anim.pack = name;
  const pack = await emojiPack(name).catch(() => null);
  if (anim.pack !== name) return;
  anim.set = reactionSet(pack);
  anim.tgs.clear();
  rows.clear();
  clearFeedRows();
  renderFeed();
}

// An emoji; an animated one of the pack plays when pointed at.
function emojiGlyph(e: string): HTMLElement {
  const el = h('span', { class: 'pps-e', 'data-e': e }, e);
  const id = anim.set.find((x) => x.e === e)?.id;
  if (!id) return el;
  el.classList.add('is-anim');
  const pack = anim.pack;
  let playing = false;
  el.addEventListener('pointerenter', async () => {
    if (playing) return;
    playing = true;
    try {
      let data = anim.tgs.get(id);
      if (!data) {
        data = emojiTgs(pack, id).then((text) => {
          if (!text.trimStart().startsWith('{')) throw new Error('server');
          return JSON.parse(text);
        });
        anim.tgs.set(id, data);
        data.catch(() => anim.tgs.delete(id));
      }
      const animationData = await data;
      lottiePromise ??= import('lottie-web/build/player/lottie_light').then((m) => m.default);
      const player = (await lottiePromise).loadAnimation({ container: el, renderer: 'svg', loop: false, autoplay: true, animationData });
      // The drawing takes the glyph's place while it plays.
      if (el.firstChild?.nodeType === Node.TEXT_NODE) el.firstChild.remove();
      player.addEventListener('complete', () => {
        player.destroy();
        el.textContent = e;
        playing = false;
      });
    } catch {
      playing = false;
    }
  });
  return el;
}

// ---- the feed ----

const rows = new Map<number, { el: HTMLElement; key: string }>();

function isOwn(m: Message): boolean {
  return !!ui.me && m.from === ui.me.id;
}

function nickOf(m: Message): string {
  if (isOwn(m)) return 'Вы';
  return host.people().find((p) => p.id === m.from)?.nick || m.nick || 'Кто-то';
}

function pollBlock(m: Message): HTMLElement {
  const p = m.poll!;
  const view = pollView(p, isOwn(m));
  const box = h('div', { class: 'pps-poll' + (p.quiz ? ' is-quiz' : '') },
    h('div', { class: 'pps-poll-q' }, p.quiz ? 'Викторина: ' : 'Опрос: ', h('span', { 'data-user': '' }, p.q)));
  p.o.forEach((text, i) => {
    const right = p.quiz && p.right === i && p.my >= 0;
    const wrong = p.quiz && p.my === i && p.right >= 0 && p.right !== i;
    const opt = h('button', {
      class: 'pps-opt' + (p.my === i ? ' is-mine' : '') + (right ? ' is-right' : '') + (wrong ? ' is-wrong' : ''),
      type: 'button', 'data-n': String(i), disabled: p.my >= 0,
    },
    view.shown ? h('span', { class: 'pps-bar', style: `width:${view.pct[i]}%` }) : null,
    h('span', { class: 'pps-opt-text', 'data-user': '' }, text),
    view.shown ? h('span', { class: 'pps-pct' }, `${view.pct[i]}%`) : null);
    opt.addEventListener('click', () => void vote(m, i));
    box.appendChild(opt);
  });
  box.appendChild(h('div', { class: 'pps-poll-foot' }, view.shown ? votesLabel(view.total) : 'Выберите ответ'));
  return box;
}

function reactionBar(m: Message): HTMLElement | null {
  const own = isOwn(m);
  const chips = Object.entries(m.re).map(([e, n]) => {
    const b = h('button', { class: 'pps-chip' + (m.myRe === e ? ' is-mine' : ''), type: 'button', disabled: own, 'data-e': e }, emojiGlyph(e), ` ${n}`);
    b.addEventListener('click', () => void react(m, e));
    return b;
  });
  if (!chips.length && own) return null;
  return h('div', { class: 'pps-reacts' }, ...chips);
}

function menuFor(m: Message, anchor: HTMLElement): void {
  closeMenus();
  const items: [string, () => void][] = [];
  const menu = h('div', { class: 'pps-menu', role: 'menu' });
  if (!isOwn(m)) {
    const bar = h('div', { class: 'pps-menu-reacts' });
    for (const { e } of anim.set)
      bar.appendChild(h('button', { type: 'button', role: 'menuitem', class: 'pps-menu-e', 'aria-label': e, onclick: (ev: Event) => {
        ev.stopPropagation();
        closeMenus();
        void react(m, e);
      } }, emojiGlyph(e)));
    menu.appendChild(bar);
  }
  if (isOwn(m)) items.push(['Удалить', () => void deleteOwn(m)]);
  else items.push(['Пожаловаться', () => void report(m)]);
  if (ui.me?.mod) {
    if (!isOwn(m)) items.push(['Удалить у всех', () => void modAction({ a: 'mod_del', id: m.id }, 'Сообщение удалено')]);
    items.push([ui.pin?.id === m.id ? 'Открепить' : 'Закрепить', () => void modAction({ a: 'mod_pin', id: ui.pin?.id === m.id ? 0 : m.id }, '')]);
  }
  for (const [label, run] of items) {
    const b = h('button', { type: 'button', role: 'menuitem' }, label);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closeMenus();
      run();
    });
    menu.appendChild(b);
  }
  anchor.after(menu);
}

function closeMenus(): void {
  host.column.querySelectorAll('.pps-menu').forEach((x) => x.remove());
}

function messageEl(m: Message): HTMLElement {
  const more = h('button', { class: 'pps-more', type: 'button', title: 'Ещё', 'aria-label': 'Действия с сообщением' }, icon('dots'));
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    menuFor(m, more);
  });
  return h('div', { class: 'ppl-msg' + (isOwn(m) ? ' is-own' : '') + (ui.pin?.id === m.id ? ' is-pinned' : ''), 'data-id': String(m.id) },
    h('div', { class: 'pps-line' },
      h('b', { 'data-user': '' }, nickOf(m)), ' ',
      m.text ? h('span', { 'data-user': '' }, m.text) : null, more),
    m.att ? soundRow(m.att) : null,
    m.poll ? pollBlock(m) : null,
    reactionBar(m));
}

// The chat follows new messages while the user reads at its end.
let stick = true;

function renderFeed(): void {
  const seen = new Set<number>();
  let prev: Element | null = null;
  for (const m of ui.feed) {
    seen.add(m.id);
    const key = JSON.stringify([m, nickOf(m), ui.pin?.id === m.id, !!ui.me?.mod]);
    let entry = rows.get(m.id);
    if (!entry || entry.key !== key) {
      const el = messageEl(m);
      entry?.el.replaceWith(el);
      entry = { el, key };
      rows.set(m.id, entry);
    }
    const want: Element | null = prev ? prev.nextElementSibling : olderBtn.nextElementSibling;
    if (want !== entry.el) (prev ?? olderBtn).after(entry.el);
    prev = entry.el;
  }
  for (const [id, entry] of rows)
    if (!seen.has(id)) {
      entry.el.remove();
      rows.delete(id);
    }
  olderBtn.hidden = !ui.more || !ui.feed.length;
  if (stick) feedList.scrollTop = feedList.scrollHeight;
  renderPin();
}

function renderPin(): void {
  clear(pinBar);
  const p = ui.pin;
  pinBar.hidden = !p;
  if (!p) return;
  append(pinBar, h('span', { class: 'pps-pin-mark' }, 'Закреплено'),
    h('span', { class: 'pps-pin-text', 'data-user': '' }, `${nickOf(p)}: ${p.text || p.poll?.q || p.att?.t || ''}`),
    ui.me?.mod ? h('button', { class: 'pps-x', type: 'button', title: 'Открепить', onclick: () => void modAction({ a: 'mod_pin', id: 0 }, '') }, '✕') : null);
}

function clearFeedRows(): void {
  feedList.querySelectorAll('.ppl-msg').forEach((el) => el.remove());
}

export function applySocialPoll(reply: ApiAnswer): void {
  void usePack(reply.emoji_pack);
  const me = meOf(reply.me);
  const modBefore = ui.me?.mod;
  if (me) ui.me = me;
  if ('pin' in reply) {
    const pin = messageOf(reply.pin);
    ui.pin = pin && !('gone' in pin) ? pin : null;
  }
  const merged = mergeFeed(ui.feed, reply.feed, ui.keep);
  // Messages that fell off the top can be loaded again.
  if (merged.length && ui.feed.length && merged[0].id > ui.feed[0].id) ui.more = true;
  ui.feed = merged;
  renderFeed();
  if (modBefore !== ui.me?.mod) host.column.classList.toggle('is-mod', !!ui.me?.mod);
}

async function loadOlder(): Promise<void> {
  const before = olderBefore(ui.feed);
  if (before === null) return;
  olderBtn.disabled = true;
  const reply = await act({ a: 'older', before });
  olderBtn.disabled = false;
  if (!reply) return;
  const top = feedList.scrollHeight - feedList.scrollTop;
  ui.keep = 1000;
  ui.feed = mergeFeed(ui.feed, reply.feed, ui.keep);
  ui.more = reply.more === true && ui.feed.length < ui.keep;
  renderFeed();
  // The messages read so far stay where they were.
  feedList.scrollTop = feedList.scrollHeight - top;
}

async function vote(m: Message, n: number): Promise<void> {
  if (!m.poll || m.poll.my >= 0) return;
  host.ownAction();
  const before = m.poll;
  replaceMessage({ ...m, poll: voted(before, n) });
  const reply = await act({ a: 'vote', id: m.id, n });
  const now = ui.feed.find((x) => x.id === m.id);
  if (!reply) {
    if (now) replaceMessage({ ...now, poll: before });
    return;
  }
  const fresh = messageOf({ id: m.id, poll: reply.poll });
  if (now && fresh && !('gone' in fresh) && fresh.poll) replaceMessage({ ...now, poll: fresh.poll });
}

async function react(m: Message, e: string): Promise<void> {
  if (isOwn(m)) return;
  host.ownAction();
  const current = ui.feed.find((x) => x.id === m.id) ?? m;
  replaceMessage({ ...current, ...reacted(current, e) });
  const reply = await act({ a: 'react', id: m.id, e });
  const now = ui.feed.find((x) => x.id === m.id);
  if (!now) return;
  if (!reply) replaceMessage({ ...now, re: current.re, myRe: current.myRe });
  else if (reply.re && typeof reply.re === 'object') {
    const fresh = messageOf({ id: m.id, re: reply.re, my_re: reply.my_re });
    if (fresh && !('gone' in fresh)) replaceMessage({ ...now, re: fresh.re, myRe: fresh.myRe });
  }
}

function replaceMessage(m: Message): void {
  ui.feed = ui.feed.map((x) => (x.id === m.id ? m : x));
  renderFeed();
}

async function deleteOwn(m: Message): Promise<void> {
  if (await act({ a: 'del', id: m.id })) {
    ui.feed = ui.feed.filter((x) => x.id !== m.id);
    renderFeed();
  }
}

async function report(m: Message): Promise<void> {
  if (await act({ a: 'report', id: m.id })) notify('success', 'Жалоба отправлена — модераторы посмотрят');
}

async function modAction(body: Record<string, unknown>, done: string): Promise<boolean> {
  const reply = await act(body);
  if (!reply) return false;
  if (body.a === 'mod_del') {
    ui.feed = ui.feed.filter((x) => x.id !== body.id);
    renderFeed();
  }
  if (done) notify('success', done);
  host.poll();
  return true;
}

// ---- the composer ----

function setAttachment(a: Attachment | null): void {
  ui.att = a;
  clear(attChip);
  attChip.hidden = !a;
  if (a) attChip.append(icon(a.k === 'sfx' ? 'volume' : 'music', 'ic pps-kind'), h('span', { class: 'pps-att-title', 'data-user': '' }, a.t),
    h('button', { class: 'pps-x', type: 'button', title: 'Убрать', 'aria-label': 'Убрать вложение', onclick: () => setAttachment(null) }, '✕'));
}

// The composer's own line: sending, then sent (a failure is a notice).
let sayLine: HTMLElement | null = null;
let sayLineTimer = 0;
function setSayLine(text: string, cls = ''): void {
  if (!sayLine) {
    sayLine = h('p', { class: 'ppl-say-line', 'aria-live': 'polite' });
    host.form.after(sayLine);
  }
  window.clearTimeout(sayLineTimer);
  sayLine.textContent = text;
  sayLine.className = 'ppl-say-line' + (cls ? ` ${cls}` : '');
  if (cls === 'is-sent') sayLineTimer = window.setTimeout(() => setSayLine(''), 4000);
}

async function say(): Promise<void> {
  const text = host.sayInput.value.trim();
  if (!text && !ui.att) return;
  if (host.sayInput.disabled) return;
  host.ownAction();
  const body: Record<string, unknown> = { a: 'say', text };
  if (ui.att) body.att = attachmentBody(ui.att);
  const button = host.form.querySelector<HTMLButtonElement>('button[type="submit"]');
  host.sayInput.disabled = true;
  if (button) button.disabled = true;
  setSayLine('Отправляю…', 'is-sending');
  let sent: ApiAnswer | null = null;
  try {
    sent = await act(body);
  } finally {
    host.sayInput.disabled = false;
    if (button) button.disabled = false;
  }
  if (!sent) {
    setSayLine('Не отправилось — текст остался в поле', 'is-failed');
    host.sayInput.focus();
    return;
  }
  setSayLine('Отправлено', 'is-sent');
  host.sayInput.value = '';
  setAttachment(null);
  stick = true;
  host.poll();
  host.sayInput.focus();
}

// A panel over the column; one at a time.
function openSheet(title: string, ...content: (HTMLElement | null)[]): HTMLElement {
  closeSheet();
  sheet = h('section', { class: 'pps-sheet', role: 'dialog', 'aria-label': title },
    h('div', { class: 'pps-sheet-head' }, h('b', {}, title),
      h('button', { class: 'pps-x', type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть', onclick: () => closeSheet() }, '✕')),
    ...content);
  host.column.appendChild(sheet);
  return sheet;
}

function closeSheet(): void {
  sheet?.remove();
  sheet = null;
}

function openSurvey(): void {
  const q = h('input', { class: 'pps-input', type: 'text', maxlength: '200', placeholder: 'Вопрос', 'aria-label': 'Вопрос' }) as HTMLInputElement;
  const opts = h('div', { class: 'pps-opts' });
  const addOpt = () => {
    if (opts.children.length >= 6) return;
    opts.appendChild(h('input', { class: 'pps-input', type: 'text', maxlength: '80', placeholder: `Вариант ${opts.children.length + 1}` }));
  };
  addOpt();
  addOpt();
  const error = h('div', { class: 'pps-error', role: 'alert' });
  const send = h('button', { class: 'btn btn-sm btn-accent', type: 'submit' }, 'Отправить опрос');
  const form = h('form', { class: 'pps-form' }, q, opts,
    h('button', { class: 'btn btn-sm', type: 'button', onclick: addOpt }, '+ вариант'), error, send);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = surveyBody(q.value, [...opts.querySelectorAll('input')].map((i) => (i as HTMLInputElement).value));
    if ('error' in checked) {
      error.textContent = errorText(checked.error);
      return;
    }
    error.textContent = '';
    host.ownAction();
    send.disabled = true;
    const reply = await api(checked.body);
    send.disabled = false;
    if (reply.ok === false) {
      error.textContent = errorText(reply.error);
      return;
    }
    closeSheet();
    host.poll();
  });
  openSheet('Опрос', form);
  q.focus();
}

// Sounds to attach: the cloud sounds and music of the user's library, the
// catalogue's longer tracks and the user's own profile track.
async function openAttach(): Promise<void> {
  const list = h('div', { class: 'pps-pick' }, h('div', { class: 'pps-hint' }, 'Загружаю…'));
  const search = h('input', { class: 'pps-input', type: 'search', placeholder: 'Найти звук', 'aria-label': 'Найти звук' }) as HTMLInputElement;
  openSheet('Прикрепить звук', search, list);
  const choices: Attachment[] = [];
  const own = host.meTrack();
  if (own && !own.file) choices.push({ k: 'track', f: '', u: own.url, t: own.title, d: own.dur });
  for (const section of ['sfx', 'music'] as const) {
    const lib = await libraryFor(section).catch(() => null);
    for (const it of lib?.items ?? [])
      if (it.cloud?.file) choices.push({ k: section, f: it.cloud.file, u: '', t: it.name, d: it.dur ? String(it.dur) : '' });
  }
  const rowsFromCatalogue = await cloudMusicRows(30).catch(() => []);
  for (const r of rowsFromCatalogue)
    if (!choices.some((c) => c.f === r.file)) choices.push({ k: 'music', f: r.file, u: '', t: r.title || r.file, d: r.dur ? String(r.dur) : '' });
  const draw = () => {
    clear(list);
    const words = search.value.trim().toLowerCase();
    const shown = choices.filter((c) => !words || c.t.toLowerCase().includes(words)).slice(0, 80);
    if (!shown.length) list.appendChild(h('div', { class: 'pps-hint' }, choices.length ? 'Ничего не нашлось' : 'В библиотеке нет звуков из облака'));
    for (const c of shown) {
      const b = h('button', { class: 'pps-pick-row', type: 'button', 'data-file': c.f || c.u },
        icon(c.k === 'sfx' ? 'volume' : 'music', 'ic pps-kind'), h('span', { 'data-user': '' }, c.t), h('span', { class: 'ppl-dur' }, durationLabel(c.d)));
      b.addEventListener('click', () => {
        setAttachment(c);
        closeSheet();
        host.sayInput.focus();
      });
      list.appendChild(b);
    }
  };
  search.addEventListener('input', draw);
  draw();
}

// ---- profiles ----

// What a profile card shows beyond the photo and the track: about, the
// numbers (unless hidden), the shelf and, for moderators, their tools.
export function profileExtras(card: HTMLElement, person: Person, data: unknown): void {
  const p = profileOf(data);
  if (!p) return;
  const about = h('div', { class: 'pps-about' },
    p.about.bio ? h('div', { 'data-user': '' }, p.about.bio) : null,
    p.about.work ? h('div', { class: 'pps-muted', 'data-user': '' }, p.about.work) : null,
    p.about.hire ? h('span', { class: 'pps-badge' }, 'Открыт к заказам') : null,
    p.about.tg ? h('span', { class: 'pps-muted', 'data-user': '' }, `Telegram: ${p.about.tg}`) : null);
  card.appendChild(about);
  card.appendChild(statsEl(p));
  if (p.shelf.length) card.appendChild(h('div', { class: 'pps-shelf' }, h('div', { class: 'pps-label' }, 'Полка'), ...p.shelf.map((s) => soundRow(s))));
  if (ui.me?.mod && person.id !== ui.me.id) card.appendChild(modTools(person, p));
}

function statsEl(p: Profile): HTMLElement {
  if (!p.stats) return h('div', { class: 'pps-muted pps-stats' }, 'Статистика скрыта');
  return h('div', { class: 'pps-stats' }, ...Object.entries(p.stats).filter(([k]) => STAT_LABELS[k])
    .map(([k, v]) => h('span', { class: 'pps-stat' }, h('b', {}, String(v)), ' ', STAT_LABELS[k])));
}

function modTools(person: Person, p: Profile): HTMLElement {
  const tool = (label: string, body: Record<string, unknown>, done: string) =>
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void modAction(body, done) }, label);
  return h('div', { class: 'pps-mod' }, h('div', { class: 'pps-label' }, 'Модератор'),
    p.muted ? h('span', { class: 'pps-muted' }, 'Уже молчит') : tool('Запретить писать на сутки', { a: 'mod_mute', pid: person.id, hours: 24 }, `${person.nick} не сможет писать сутки`),
    tool('Убрать статус', { a: 'mod_status', pid: person.id }, 'Статус убран'),
    tool('Убрать трек', { a: 'mod_track', pid: person.id }, 'Трек убран'),
    tool('Убрать фото', { a: 'mod_avatar', pid: person.id }, 'Фото убрано'));
}

async function openOwnProfile(): Promise<void> {
  const body = h('div', { class: 'pps-form' }, h('div', { class: 'pps-hint' }, 'Загружаю…'));
  openSheet('Мой профиль', body);
  const reply = await act({ a: 'profile', id: ui.me?.id ?? 0 });
  if (!reply || !sheet?.contains(body)) return;
  const p = profileOf(reply.profile) ?? { id: 0, about: { bio: '', work: '', hire: false, tg: '' }, shelf: [], stats: null, muted: false };
  clear(body);
  const bio = h('textarea', { class: 'pps-input', rows: '3', maxlength: '300', placeholder: 'О себе' }) as HTMLTextAreaElement;
  bio.value = p.about.bio;
  const work = h('input', { class: 'pps-input', type: 'text', maxlength: '120', placeholder: 'Где работаю' }) as HTMLInputElement;
  work.value = p.about.work;
  const tg = h('input', { class: 'pps-input', type: 'text', maxlength: '40', placeholder: 'Telegram: @ник' }) as HTMLInputElement;
  tg.value = p.about.tg;
  const hire = h('input', { type: 'checkbox' }) as HTMLInputElement;
  hire.checked = p.about.hire;
  const save = h('button', { class: 'btn btn-sm btn-accent', type: 'button' }, 'Сохранить');
  save.addEventListener('click', async () => {
    save.disabled = true;
    const ok = await act(aboutBody({ bio: bio.value, work: work.value, hire: hire.checked, tg: tg.value }));
    save.disabled = false;
    if (ok) notify('success', 'Профиль сохранён');
  });
  const statsHidden = h('input', { type: 'checkbox' }) as HTMLInputElement;
  statsHidden.checked = !!ui.me?.statsHidden;
  statsHidden.addEventListener('change', async () => {
    const ok = await act({ a: 'stats_vis', hidden: statsHidden.checked ? 1 : 0 });
    if (!ok) statsHidden.checked = !statsHidden.checked;
    else if (ui.me) ui.me.statsHidden = statsHidden.checked;
  });
  const shelf = h('div', { class: 'pps-shelf' });
  const drawShelf = (items: ShelfItem[]) => {
    clear(shelf);
    shelf.appendChild(h('div', { class: 'pps-label' }, 'Полка'));
    if (!items.length) shelf.appendChild(h('div', { class: 'pps-hint' }, 'Добавляйте звуки из облачной библиотеки: меню звука → «На полку профиля»'));
    for (const s of items) {
      const del = h('button', { class: 'pps-x', type: 'button', title: 'Убрать с полки', 'aria-label': 'Убрать с полки' }, '✕');
      del.addEventListener('click', async () => {
        const r = await act({ a: 'shelf', op: 'del', f: s.f });
        if (r) drawShelf(shelfOf(r.shelf));
      });
      shelf.appendChild(soundRow(s, del));
    }
  };
  drawShelf(p.shelf);
  append(body,
    h('label', { class: 'pps-label' }, 'О себе'), bio, work, tg,
    h('label', { class: 'pps-check' }, hire, ' Открыт к заказам'), save,
    h('label', { class: 'pps-check' }, statsHidden, ' Скрыть мою статистику'),
    statsEl(p),
    favTrackPicker(),
    shelf,
    // The own profile carries the user's mode and nick as of now.
    meOf(reply.profile)?.mode === 2 ? inventedNick(meOf(reply.profile)?.nick ?? '') : null);
}

// In mode 2 the others see an invented nick; the service invents another.
function inventedNick(current: string): HTMLElement {
  const nick = h('b', { 'data-user': '' }, current);
  const again = h('button', { class: 'btn btn-sm', type: 'button' }, 'Придумать другой ник');
  again.addEventListener('click', async () => {
    again.disabled = true;
    const reply = await act({ a: 'rename' });
    again.disabled = false;
    const me = meOf(reply?.me);
    if (!me) return;
    ui.me = me;
    nick.textContent = me.nick;
    host.poll();
  });
  return h('div', { class: 'pps-row pps-nick' }, h('span', { class: 'pps-muted' }, 'Вас видят как'), nick, again);
}

// The profile track from the cloud catalogue (an uploaded one is set with
// the column's own button).
function favTrackPicker(): HTMLElement {
  const sel = h('select', { class: 'pps-input', 'aria-label': 'Трек профиля из библиотеки' },
    h('option', { value: '' }, 'Трек из библиотеки…')) as HTMLSelectElement;
  void cloudMusicRows(50).then((rows) => {
    for (const r of rows) sel.appendChild(h('option', { value: r.file }, `${r.title || r.file} ${durationLabel(String(r.dur ?? ''))}`.trim()));
    const mine = host.meTrack();
    if (mine?.file) sel.value = mine.file;
  }).catch(() => {});
  sel.addEventListener('change', async () => {
    if (!sel.value) return;
    if (await act({ a: 'fav_set', file: sel.value })) {
      notify('success', 'Трек профиля выбран');
      host.poll();
    }
  });
  const clearBtn = h('button', { class: 'btn btn-sm', type: 'button' }, 'Убрать трек профиля');
  clearBtn.addEventListener('click', async () => {
    if (await act({ a: 'fav_set', file: '' })) {
      sel.value = '';
      host.poll();
    }
  });
  return h('div', { class: 'pps-fav' }, h('span', { class: 'pps-label' }, 'Трек профиля'), sel, clearBtn);
}

// ---- status, do not disturb, top ----

function openStatus(): void {
  let preset = '';
  const text = h('input', { class: 'pps-input', type: 'text', maxlength: '60', placeholder: 'Или свой статус' }) as HTMLInputElement;
  const emoji = h('select', { class: 'pps-input pps-emoji', 'aria-label': 'Значок' },
    h('option', { value: '' }, '—'), ...['🎬', '⏳', '☕', '🔥', '🎧', '🌙'].map((e) => h('option', { value: e }, e))) as HTMLSelectElement;
  const minutes = h('select', { class: 'pps-input', 'aria-label': 'На сколько' },
    ...STATUS_MINUTES.map((m) => h('option', { value: String(m) }, m < 60 ? `${m} минут` : m === 60 ? '1 час' : m === 1440 ? 'сутки' : `${m / 60} часа`))) as HTMLSelectElement;
  minutes.value = '60';
  const presets = h('div', { class: 'pps-presets' }, ...STATUS_PRESETS.map((s) => {
    const b = h('button', { class: 'pps-preset', type: 'button', 'data-p': s.p }, `${s.e} ${s.label}`);
    b.addEventListener('click', () => {
      preset = preset === s.p ? '' : s.p;
      presets.querySelectorAll('.pps-preset').forEach((x) => x.classList.toggle('is-on', (x as HTMLElement).dataset.p === preset));
    });
    return b;
  }));
  const send = async (body: Record<string, unknown> | null) => {
    if (!body) return notify('error', 'Выберите статус или напишите свой', false);
    if (await act(body)) {
      closeSheet();
      host.poll();
    }
  };
  openSheet('Статус', presets, h('div', { class: 'pps-row' }, emoji, text), minutes,
    h('div', { class: 'pps-row' },
      h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void send(statusBody({ p: preset, t: text.value, e: emoji.value }, Number(minutes.value))) }, 'Поставить'),
      h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void send(statusBody({}, 0)) }, 'Убрать статус')));
}

async function setDnd(minutes: number): Promise<void> {
  if (await act({ a: 'dnd', minutes })) {
    notify('success', minutes ? 'Не беспокоить включено' : 'Не беспокоить выключено');
    host.poll();
  }
}

async function openTop(): Promise<void> {
  let metric = TOP_METRICS[0].metric;
  let week: 'cur' | 'prev' = 'cur';
  const list = h('ol', { class: 'pps-top' });
  const tabs = h('div', { class: 'pps-tabs' });
  const draw = async () => {
    tabs.querySelectorAll('button').forEach((b) => b.classList.toggle('is-on', b.dataset.metric === metric || b.dataset.week === week));
    const reply = await act({ a: 'top', metric, week });
    if (!reply) return;
    clear(list);
    const rowsOfTop = topOf(reply.top);
    if (!rowsOfTop.length) list.appendChild(h('li', { class: 'pps-hint' }, 'Пока никого'));
    for (const r of rowsOfTop)
      list.appendChild(h('li', { class: r.id === ui.me?.id ? 'is-me' : '' }, h('span', { 'data-user': '' }, r.id === ui.me?.id ? 'Вы' : r.nick), h('b', {}, String(r.v))));
  };
  for (const m of TOP_METRICS)
    tabs.appendChild(h('button', { class: 'pps-tab', type: 'button', 'data-metric': m.metric, onclick: () => { metric = m.metric; void draw(); } }, m.label));
  for (const [w, label] of [['cur', 'Эта неделя'], ['prev', 'Прошлая']] as const)
    tabs.appendChild(h('button', { class: 'pps-tab', type: 'button', 'data-week': w, onclick: () => { week = w; void draw(); } }, label));
  openSheet('Рейтинг недели', tabs, list);
  await draw();
}

// Games a moderator can start over: those the poll named.
function openModGames(games: string[]): void {
  const list = h('div', { class: 'pps-form' });
  if (!games.length) list.appendChild(h('div', { class: 'pps-hint' }, 'Сегодня игр нет'));
  for (const g of games)
    list.appendChild(h('button', { class: 'btn btn-sm', type: 'button', 'data-g': g, onclick: () => void modAction({ a: 'mod_game', g, reset: 1 }, 'Игра начнётся заново') },
      `Начать заново «${gameInfo(g)?.title ?? g}»`));
  openSheet('Игры дня', list);
}

let lastGames: string[] = [];
// The poll's `game`: the day's board {day, games: [{g}]}.
export function noteGames(v: unknown): void {
  const games = v && typeof v === 'object' ? (v as Record<string, unknown>).games : null;
  const list = Array.isArray(games) ? games : [];
  lastGames = list.map((x) => (x && typeof x === 'object' ? (x as Record<string, unknown>).g : null)).filter((g): g is string => typeof g === 'string' && !!g);
}

function openMainMenu(anchor: HTMLElement): void {
  const open = host.column.querySelector('.pps-main-menu');
  closeMenus();
  if (open) return;
  const dnd = ui.me && ui.me.dnd > nowSecs() ? untilLabel(ui.me.dnd, nowSecs()) : '';
  const items: [string, () => void][] = [
    ['Мой профиль', () => void openOwnProfile()],
    ['Статус…', () => openStatus()],
    ...DND_MINUTES.filter((m) => m > 0 || dnd).map((m): [string, () => void] =>
      [m === 0 ? `Можно беспокоить (сейчас ${dnd})` : `Не беспокоить ${m === 60 ? 'час' : '8 часов'}`, () => void setDnd(m)]),
    ['Рейтинг недели', () => void openTop()],
    ...(ui.me?.mod ? [['Игры дня (модератор)', () => openModGames(lastGames)] as [string, () => void]] : []),
    ['Выключить сообщество', () => void switchOff()],
  ];
  const menu = h('div', { class: 'pps-menu pps-main-menu', role: 'menu' });
  for (const [label, run] of items)
    menu.appendChild(h('button', { type: 'button', role: 'menuitem', onclick: (e: Event) => { e.stopPropagation(); closeMenus(); run(); } }, label));
  anchor.after(menu);
}

// The user's own line under the photo: status and do-not-disturb.
export function meLine(): HTMLElement | null {
  const me = ui.me;
  if (!me) return null;
  const status = statusText(me.status, nowSecs());
  const dnd = me.dnd > nowSecs() ? `Не беспокоить ${untilLabel(me.dnd, nowSecs())}` : '';
  if (!status && !dnd) return null;
  return h('div', { class: 'pps-me-line' }, status ? h('span', { 'data-user': '' }, status) : null, dnd ? h('span', {}, dnd) : null);
}

// ---- the column switched off ----

async function switchOff(): Promise<void> {
  // Nobody sees the user while the column is off.
  await api({ a: 'mode', mode: 3 });
  await cmd.peopleLive(false).catch(() => null);
  writeStorage('cv_ppl_live', '0');
  host.stop();
  showOff();
}

export function showOff(): void {
  ui.off = true;
  closeSheet();
  closeMenus();
  host.column.classList.add('is-off');
  offStrip.hidden = false;
}

async function switchOn(): Promise<void> {
  const live = await cmd.peopleLive(true).catch(() => null);
  if (!live?.live) return notify('error', errorText('net'), false);
  writeStorage('cv_ppl_live', '1');
  ui.off = false;
  host.column.classList.remove('is-off');
  offStrip.hidden = true;
  const mode = modeAfterSwitchOn(readStorage('cv_ppl_mode'));
  if (mode) await api({ a: 'mode', mode });
  host.start();
}

// ---- mounting ----

export function mountSocial(h0: SocialHost): void {
  host = h0;
  olderBtn = h('button', { class: 'pps-older', type: 'button', hidden: true }, 'Ранее') as HTMLButtonElement;
  olderBtn.addEventListener('click', () => void loadOlder());
  feedList = host.feedBox;
  feedList.prepend(olderBtn);
  feedList.addEventListener('scroll', () => (stick = feedList.scrollHeight - feedList.scrollTop - feedList.clientHeight < 24));
  pinBar = h('div', { class: 'pps-pin', hidden: true });
  feedList.before(pinBar);
  attChip = h('div', { class: 'pps-att', hidden: true });
  const tools = h('div', { class: 'pps-compose' },
    h('button', { class: 'pps-tool', type: 'button', title: 'Прикрепить звук', 'aria-label': 'Прикрепить звук', onclick: () => void openAttach() },
      icon('music'), 'Звук'),
    h('button', { class: 'pps-tool', type: 'button', title: 'Опрос', 'aria-label': 'Опрос', onclick: () => openSurvey() }, icon('check'), 'Опрос'),
    attChip);
  host.form.before(tools);
  host.form.addEventListener('submit', (e) => {
    e.preventDefault();
    void say();
  });
  const menuBtn = h('button', { class: 'pps-tool pps-menu-btn', type: 'button', title: 'Меню сообщества', 'aria-label': 'Меню сообщества' }, icon('dots'));
  menuBtn.addEventListener('click', (e) => {
    e.stopPropagation();
    openMainMenu(menuBtn);
  });
  host.head.appendChild(menuBtn);
  offStrip = h('div', { class: 'pps-off', hidden: true },
    h('span', {}, 'Сообщество выключено — вас никто не видит'),
    h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void switchOn() }, 'Включить'));
  host.head.after(offStrip);
  document.addEventListener('click', (e) => {
    if (!(e.target as Element)?.closest?.('.pps-menu')) closeMenus();
  });
  // The sound screens' row menus share a cloud sound in the chat or put it
  // on the profile's shelf.
  rowActions.push(
    {
      id: 'people_share', label: 'Отправить в чат сообщества',
      when: (it) => !!it.cloud?.file && !ui.off,
      run: (it, section) => {
        setAttachment({ k: section, f: it.cloud!.file, u: '', t: it.name, d: it.dur ? String(it.dur) : '' });
        host.open();
        host.sayInput.focus();
      },
    },
    {
      id: 'people_shelf', label: 'На полку профиля',
      when: (it) => !!it.cloud?.file && !ui.off,
      run: async (it, section) => {
        if (await act({ a: 'shelf', op: 'add', k: section, f: it.cloud!.file, t: it.name })) notify('success', 'Звук на полке профиля');
      },
    },
  );
}
