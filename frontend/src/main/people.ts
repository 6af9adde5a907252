// The community column at the right of window main: who is in Studio and
// what they do, their photos and profile tracks, the chat feed, and the
// user's own photo, track and way of being shown. Everything goes through
// the back end's community commands; the column polls on its own cadence.
import '../styles/people.css';
import { h, clear } from '../lib/dom';
import { convertFileSrc, listen, openFileDialog } from '../ipc';
import * as cmd from '../commands/people';
import { statusWatchSet, sysIdleSecs } from '../commands/resolve';
import {
  Activity, actOfDrag, actOfUsage, activityOf, asAnswer, avatarErrorText, durationLabel, errorText, initials, nextWake, peopleOf, pollDue, renderEvent,
  trackErrorText, trackOf, type ApiAnswer, type Person, type Track, failedCall } from '../lib/people_core';
import { applySocialPoll, meLine, mountSocial, noteGames, profileExtras, showOff, trackPath, withMusicInfo } from './people_social';
import { state } from './frame';
import { notify } from './services';
import { gamesOnPoll, gamesProfile, mountGames } from './people_games';
import { readStorage, writeStorage } from '../lib/storage';
import { icon } from '../lib/icons';

const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'm4a', 'ogg', 'aiff', 'aif'];

const ui = {
  running: false,
  open: readPrefs().open,
  since: '',
  lastPoll: 0,
  polling: false,
  lastOwnAction: 0,
  act: '',
  people: [] as Person[],
  hidden: 0,
  meId: 0,
  meTrack: null as Track | null,
  meAvatarChecked: false,
  meName: '',
  meKey: '',
  activity: new Activity(),
  rendering: false,
  renderStarted: 0,
  idle: 0,
  avatars: new Map<string, Promise<string | null>>(),
  playing: null as { url: string; audio: HTMLAudioElement; button: HTMLElement } | null,
};

let column: HTMLElement;
let pollFault: HTMLElement;
let list: HTMLElement;
let feedBox: HTMLElement;
let countEl: HTMLElement;
let meBox: HTMLElement;


// The column's own settings (browser storage `cv_people`); it starts folded.
function readPrefs(): { open: boolean } {
  try {
    const v = JSON.parse(readStorage('cv_people') ?? '{}');
    return { open: v?.open === true };
  } catch {
    return { open: false };
  }
}

// Another user's photo, fetched once per address; null when it cannot come.
function avatarData(url: string): Promise<string | null> {
  let p = ui.avatars.get(url);
  if (!p) {
    p = url ? cmd.peopleAvatar(url).catch(() => null) : Promise.resolve(null);
    ui.avatars.set(url, p);
  }
  return p;
}

// The photo's mean colour rings the picture.
function ringColour(img: HTMLImageElement, host: HTMLElement): void {
  try {
    const c = document.createElement('canvas');
    c.width = c.height = 8;
    const g = c.getContext('2d');
    if (!g) return;
    g.drawImage(img, 0, 0, 8, 8);
    const d = g.getImageData(0, 0, 8, 8).data;
    let r = 0, gr = 0, b = 0, n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] < 128) continue;
      r += d[i]; gr += d[i + 1]; b += d[i + 2]; n++;
    }
    if (n) host.style.setProperty('--ring', `rgb(${Math.round(r / n)} ${Math.round(gr / n)} ${Math.round(b / n)})`);
  } catch { /* a picture the canvas cannot read keeps the plain ring */ }
}

function avatarEl(nick: string, url: string, big = false): HTMLElement {
  const el = h('span', { class: 'ppl-ava' + (big ? ' is-big' : ''), 'data-user': '' }, initials(nick));
  void avatarData(url).then((data) => {
    if (!data) return;
    const img = h('img', { alt: '', src: data });
    img.addEventListener('load', () => {
      clear(el);
      el.appendChild(img);
      el.classList.add('has-photo');
      ringColour(img, el);
    });
  });
  return el;
}

// ---- tracks ----

function stopTrack(): void {
  if (!ui.playing) return;
  ui.playing.audio.pause();
  ui.playing.audio.remove();
  ui.playing.button.classList.remove('is-playing');
  ui.playing.button.textContent = '▶';
  ui.playing = null;
  wake();
}

async function toggleTrack(track: Track, button: HTMLElement): Promise<void> {
  if (ui.playing?.url === track.url) return stopTrack();
  stopTrack();
  button.classList.add('is-loading');
  try {
    const path = await trackPath(track);
    const audio = h('audio', { src: convertFileSrc(path), hidden: true });
    audio.addEventListener('ended', () => stopTrack());
    column.appendChild(audio);
    ui.playing = { url: track.url, audio, button };
    wake();
    button.classList.add('is-playing');
    button.textContent = '❚❚';
    ui.act = 'listen';
    await audio.play();
  } catch (e) {
    stopTrack();
    notify('error', e === 'net' ? 'Трек не скачался — проверьте интернет.' : 'Трек не играет.', false);
  } finally {
    button.classList.remove('is-loading');
  }
}

function trackButton(track: Track): HTMLElement {
  const b = h('button', {
    class: 'ppl-play', type: 'button', title: `${track.title} ${durationLabel(track.dur)}`.trim(), 'data-user-title': '', 'aria-label': 'Слушать трек',
    'data-url': track.url,
  }, '▶');
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    void toggleTrack(track, b);
  });
  return b;
}

// ---- rendering the column ----

function personRow(p: Person): HTMLElement {
  const row = h('li', { class: 'ppl-person', 'data-id': String(p.id) },
    avatarEl(p.nick, p.avatar),
    h('span', { class: 'ppl-who' },
      h('span', { class: 'ppl-nick', 'data-user': '' }, p.nick),
      h('span', { class: 'ppl-status', 'data-user': '' }, p.status)),
    p.track ? trackButton(p.track) : null);
  row.addEventListener('click', () => void openProfile(p, row));
  return row;
}

// Rows are kept by person and rebuilt only when what they show changed, so a
// poll never stops a playing track or closes an open profile.
const rows = new Map<number, { row: HTMLElement; key: string }>();
let hiddenLine: HTMLElement | null = null;

// The profile card open under a row, if any.
function cardOf(row: Element): Element | null {
  const next = row.nextElementSibling;
  return next?.classList.contains('ppl-card') ? next : null;
}

function renderPeople(): void {
  const seen = new Set<number>();
  let after: Element | null = null;
  for (const p of ui.people) {
    seen.add(p.id);
    const key = JSON.stringify([p.nick, p.avatar, p.status, p.track?.url ?? '']);
    let entry = rows.get(p.id);
    if (!entry || entry.key !== key) {
      const row = personRow(p);
      if (entry) {
        cardOf(entry.row)?.remove();
        entry.row.replaceWith(row);
      }
      entry = { row, key };
      rows.set(p.id, entry);
    }
    const place: Element | null = after ? after.nextElementSibling : list.firstElementChild;
    if (place !== entry.row) {
      const card = cardOf(entry.row);
      if (after) after.after(entry.row);
      else list.prepend(entry.row);
      if (card) entry.row.after(card);
    }
    after = cardOf(entry.row) ?? entry.row;
  }
  for (const [id, entry] of rows) {
    if (seen.has(id)) continue;
    cardOf(entry.row)?.remove();
    entry.row.remove();
    rows.delete(id);
  }
  hiddenLine?.remove();
  hiddenLine = ui.hidden > 0 ? h('li', { class: 'ppl-hidden' }, `и ещё ${ui.hidden} без имени`)
    // An answered poll with nobody in it: say so rather than leave a blank column.
    : !ui.people.length ? h('li', { class: 'ppl-empty' }, 'Сейчас здесь больше никого — напишите первым') : null;
  if (hiddenLine) list.appendChild(hiddenLine);
  countEl.textContent = String(ui.people.length + ui.hidden);
}

async function openProfile(p: Person, row: HTMLElement): Promise<void> {
  const open = row.nextElementSibling?.classList.contains('ppl-card');
  list.querySelectorAll('.ppl-card').forEach((c) => c.remove());
  if (open) return;
  const card = h('li', { class: 'ppl-card' }, avatarEl(p.nick, p.avatar, true),
    h('div', { class: 'ppl-card-text' }, h('b', { 'data-user': '' }, p.nick), h('span', { 'data-user': '' }, p.status)));
  row.after(card);
  const reply = asAnswer(await cmd.peopleApi({ a: 'profile', id: p.id }).catch(failedCall));
  const prof = reply.profile as Record<string, unknown> | undefined;
  const found = trackOf(prof?.fav_track) ?? p.track;
  const track = found && (await withMusicInfo(found));
  if (track) card.appendChild(h('div', { class: 'ppl-card-track' }, trackButton(track),
    h('span', { 'data-user': '' }, track.title), h('span', { class: 'ppl-dur' }, durationLabel(track.dur))));
  profileExtras(card, p, prof);
  gamesProfile(card, prof);
}

function renderMe(): void {
  clear(meBox);
  ui.meName = state.nickname || 'Вы';
  const photo = readStorage('cv_avatar') ?? '';
  const ava = h('span', { class: 'ppl-ava is-me' + (photo ? ' has-photo' : '') }, photo ? h('img', { alt: '', src: photo })
    // Without a nickname the circle says "Вы" as a word (it is translated), not as initials.
    : state.nickname ? h('span', { 'data-user': '' }, initials(state.nickname)) : 'Вы');
  const pick = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/webp', hidden: true }) as HTMLInputElement;
  pick.addEventListener('change', () => {
    const f = pick.files?.[0];
    if (f) void setOwnPhoto(f);
    pick.value = '';
  });
  meBox.append(ava, pick,
    h('div', { class: 'ppl-me-tools' },
      h('button', { class: 'btn btn-sm', type: 'button', onclick: () => pick.click() }, 'Фото'),
      photo ? h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void clearOwnPhoto() }, 'Убрать') : null,
      h('button', { class: 'btn btn-sm', type: 'button', id: 'pplTrackBtn', onclick: () => void uploadOwnTrack() }, 'Трек профиля'),
      ui.meTrack ? trackButton(ui.meTrack) : null),
    meLine() ?? '');
}

// ---- the user's own photo and track ----

// A square 320 x 320 JPEG of the picture's middle.
function squareJpeg(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      const side = Math.min(img.naturalWidth, img.naturalHeight);
      const c = document.createElement('canvas');
      c.width = c.height = 320;
      const g = c.getContext('2d');
      if (!g || !side) return reject(new Error('picture'));
      g.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, 0, 0, 320, 320);
      URL.revokeObjectURL(url);
      resolve(c.toDataURL('image/jpeg', 0.86));
    };
    img.onerror = () => reject(new Error('picture'));
    img.src = url;
  });
}

async function sendPhoto(data: string, quiet: boolean): Promise<boolean> {
  try {
    const reply = asAnswer(await cmd.peopleAvatarSet(data));
    if (reply.ok) return true;
    if (!quiet) notify('error', avatarErrorText(reply.error), false);
  } catch (e) {
    if (!quiet) notify('error', avatarErrorText(e), false);
  }
  return false;
}

async function setOwnPhoto(file: File): Promise<void> {
  let data: string;
  try {
    data = await squareJpeg(file);
  } catch {
    notify('error', 'Это не картинка — подойдут PNG, JPG или WebP', false);
    return;
  }
  writeStorage('cv_avatar', data);
  renderMe();
  if (await sendPhoto(data, false)) notify('success', 'Фото обновлено');
}

async function clearOwnPhoto(): Promise<void> {
  writeStorage('cv_avatar', null);
  renderMe();
  await sendPhoto('', false);
}

async function uploadOwnTrack(): Promise<void> {
  const path = await openFileDialog([{ name: 'Звук', extensions: AUDIO_EXTENSIONS }]).catch(() => null);
  if (!path) return;
  const title = (path.split(/[\\/]/).pop() ?? '').replace(/\.[^.]+$/, '');
  const button = document.getElementById('pplTrackBtn');
  button?.classList.add('is-loading');
  try {
    const reply = asAnswer(await cmd.peopleTrackUpload(path, title));
    if (!reply.ok) return notify('error', trackErrorText(reply.error), false);
    const me = reply.me as Record<string, unknown> | undefined;
    ui.meTrack = trackOf(reply.fav_track) ?? trackOf(me?.fav_track);
    renderMe();
    notify('success', 'Трек профиля загружен');
  } catch (e) {
    notify('error', trackErrorText(e), false);
  } finally {
    button?.classList.remove('is-loading');
  }
}

// ---- polling ----

function applyPoll(reply: ApiAnswer): void {
  if (typeof reply.now === 'string') ui.since = reply.now;
  const me = reply.me as Record<string, unknown> | undefined;
  if (me && typeof me.id === 'number') ui.meId = me.id;
  if (me && 'fav_track' in me) ui.meTrack = trackOf(me.fav_track);
  ui.people = peopleOf(reply.people);
  ui.hidden = typeof reply.hidden_n === 'number' ? reply.hidden_n : 0;
  renderPeople();
  applySocialPoll(reply);
  noteGames(reply.game);
  // The own line shows the track, status and do-not-disturb.
  const meKey = JSON.stringify([ui.meTrack?.url ?? '', me?.status ?? null, me?.dnd ?? 0]);
  if ((state.nickname || 'Вы') !== ui.meName || meKey !== ui.meKey) {
    ui.meKey = meKey;
    renderMe();
  }
  // The account has no photo yet but this browser keeps one: send it once, quietly.
  if (me && !ui.meAvatarChecked) {
    ui.meAvatarChecked = true;
    const kept = readStorage('cv_avatar');
    if (kept && !me.avatar) void sendPhoto(kept, true);
  }
  gamesOnPoll(reply);
}

async function poll(): Promise<void> {
  if (ui.polling || !polling) return;
  ui.polling = true;
  ui.lastPoll = Date.now();
  const body: Record<string, unknown> = {
    a: 'poll', view: state.visible ? state.section : '', bg: state.visible ? 0 : 1, since: ui.since, ach: 1, game: 1,
    auto: ui.activity.current,
  };
  if (ui.act) body.act = ui.act;
  if (ui.playing) body.auto_t = ui.playing.button.title;
  ui.act = '';
  try {
    const reply = asAnswer(await cmd.peopleApi(body).catch(failedCall));
    column.classList.toggle('is-offline', reply.ok === false && reply.error === 'net');
    // A feed that did not come says why, in words, instead of standing blank.
    pollFault.hidden = reply.ok !== false;
    if (reply.ok === false) pollFault.textContent = errorText(reply.error);
    if (reply.ok !== false) applyPoll(reply);
  } finally {
    ui.polling = false;
  }
}

// Observes the activity, polls when due and sleeps until the next of the two
// is due. Whatever changes either (a screen, a track, a render, the window's
// visibility, the column, an own action) wakes it at once.
function wake(): void {
  clearTimeout(wakeTimer);
  if (!polling) return;
  const now = Date.now();
  const cadence = { visible: state.visible, columnOpen: ui.open, lastOwnAction: ui.lastOwnAction };
  const seen = activityOf(state.section, !!ui.playing, ui.rendering);
  if (ui.activity.observe(seen, now) && now - ui.lastPoll > 15_000) void poll();
  else if (pollDue(cadence, ui.lastPoll, now)) void poll();
  wakeTimer = setTimeout(wake, nextWake(cadence, ui.lastPoll, ui.activity, seen, now));
}

async function setMode(select: HTMLSelectElement): Promise<void> {
  const before = readStorage('cv_ppl_mode') ?? '1';
  const reply = asAnswer(await cmd.peopleApi({ a: 'mode', mode: Number(select.value) }).catch(failedCall));
  if (reply.ok === false) {
    select.value = before;
    return notify('error', errorText(reply.error), false);
  }
  writeStorage('cv_ppl_mode', select.value);
  void poll();
}

// ---- start ----

function build(): void {
  countEl = h('span', { class: 'ppl-count' }, '0');
  list = h('ul', { class: 'ppl-list' });
  feedBox = h('div', { class: 'ppl-feed' });
  meBox = h('div', { class: 'ppl-me' });
  const sayInput = h('input', { class: 'ppl-say-input', type: 'text', maxlength: '500', placeholder: 'Написать всем…' }) as HTMLInputElement;
  const form = h('form', { class: 'ppl-say' }, sayInput, h('button', { class: 'btn btn-sm btn-accent', type: 'submit' }, 'Отправить'));
  // Closed, the column keeps its icon above the count, so the number never stands alone.
  const toggle = h('button', { class: 'ppl-toggle', type: 'button', title: 'Сообщество' }, icon('people', 'ic ppl-icon'), h('span', { class: 'ppl-title' }, 'Сообщество'), countEl);
  toggle.addEventListener('click', () => setOpen(!ui.open));
  const mode = h('select', { class: 'ppl-mode', title: 'Как вас показывать', 'aria-label': 'Как вас показывать' },
    h('option', { value: '1' }, 'Под ником'),
    h('option', { value: '2' }, 'Под придуманным ником'),
    h('option', { value: '3' }, 'Невидимкой')) as HTMLSelectElement;
  mode.value = readStorage('cv_ppl_mode') ?? '1';
  mode.addEventListener('change', () => void setMode(mode));
  const head = h('div', { class: 'ppl-head' }, toggle, mode);
  pollFault = h('p', { class: 'ppl-fault muted small', role: 'status', hidden: true });
  column = h('aside', { class: 'ppl' + (ui.open ? '' : ' is-closed'), id: 'peopleColumn', 'aria-label': 'Сообщество' },
    head, pollFault, meBox, list, feedBox, form);
  document.querySelector('#app .body')?.appendChild(column);
  mountSocial({
    column, head, feedBox, form, sayInput, trackButton, people: () => ui.people, meTrack: () => ui.meTrack,
    poll: () => void poll(), ownAction, setAct: (a) => (ui.act = a), open: () => setOpen(true),
    start: startPolling, stop: stopPolling,
  });
  mountGames(column, feedBox, { poll: () => void poll(), ownAction });
  renderMe();
}

function setOpen(open: boolean): void {
  ui.open = open;
  column.classList.toggle('is-closed', !ui.open);
  writeStorage('cv_people', JSON.stringify({ open: ui.open }));
  wake();
}

function ownAction(): void {
  ui.lastOwnAction = Date.now();
  wake();
}

// The column's timer; stopped while the user has it switched off.
let polling = false;
let wakeTimer: ReturnType<typeof setTimeout> | undefined;
function startPolling(): void {
  if (polling) return;
  polling = true;
  void poll();
  wake();
}
function stopPolling(): void {
  polling = false;
  clearTimeout(wakeTimer);
  stopTrack();
}

export async function initPeople(): Promise<void> {
  const on = readStorage('cv_ppl_live') !== '0';
  let live = false;
  try {
    live = !!(await cmd.peopleLive(on)).live;
  } catch {
    return;
  }
  if (!live || ui.running) return;
  ui.running = true;
  build();
  if (on) startPolling();
  else showOff();
  setTimeout(() => statusWatchSet(true).catch(() => {}), 1500);
  setInterval(() => sysIdleSecs().then((s) => (ui.idle = s)).catch(() => {}), 15_000);
  listen<{ rendering?: boolean }>('davinci-state', ({ payload }) => {
    const now = !!payload?.rendering;
    if (now && !ui.rendering) ui.renderStarted = Date.now();
    if (!now && ui.rendering) {
      const ev = renderEvent(ui.renderStarted, Date.now());
      if (ev && polling) void cmd.peopleApi(ev).catch(() => {});
    }
    ui.rendering = now;
    wake();
  });
  listen('show-anim', () => void poll());
  window.addEventListener('cv-section', () => wake());
  // After the frame has taken the new visibility.
  document.addEventListener('visibilitychange', () => setTimeout(wake, 0));
  window.addEventListener('cv-usage', (e) => {
    const act = actOfUsage(String((e as CustomEvent).detail ?? ''));
    if (act) ui.act = act;
  });
  listen<{ dropped?: boolean }>('cv-drag-done', ({ payload }) => {
    if (payload?.dropped) ui.act = actOfDrag(state.section);
  });
}
