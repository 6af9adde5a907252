// The emoji screen: the catalogue's packs and the user's own (added by
// link), each item previewed (Lottie stickers played, pictures and clips
// shown from the program's copy) and rendered into a clip or picture for
// the timeline at the chosen size and length.
import '../styles/emoji_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/emoji';
import { revealInExplorer } from '../commands/desktop';
import { cancelDrag, confirmDrag, prepareDragSequence } from '../commands/sounds';
import { dismissNotice, notify, notifyBusy, usage } from './services';
import {
  cleanCatalog, cleanPack, errorCode, errorText, nextProgress, packFromLink, pushFront, readPrefs, renderName, retryDelay, RenderSlots,
  usageOfRender, LENGTHS, MAX_LOADED, MAX_LOADS, MAX_RENDERS, PREF_KEYS, SIZES,
  type Pack, type PackEntry, type PackItem, type Prefs, type Progress,
} from '../lib/emoji_core';

type Lottie = typeof import('lottie-web/build/player/lottie_light').default;
type Player = ReturnType<Lottie['loadAnimation']>;

// The player loads with the first sticker, so a start without emoji never pays for it.
let lottiePromise: Promise<Lottie> | null = null;
function lottie(): Promise<Lottie> {
  lottiePromise ??= import('lottie-web/build/player/lottie_light').then((m) => m.default);
  return lottiePromise;
}

// Russian names of emoji characters, for the output's file name.
let namesPromise: Promise<Record<string, string>> | null = null;
function emojiNames(): Promise<Record<string, string>> {
  namesPromise ??= fetch('/assets/emoji_names_ru.json').then((r) => (r.ok ? r.json() : {})).catch(() => ({}));
  return namesPromise;
}
// A moving picture plays once when it comes and again when pointed at, then
// rests on its first frame: the catalogue at rest costs nothing (hundreds of
// endless SVG animations keep WebKitGTK at more than a core). `moving` is
// whether it is under way, also while paused with its screen away.
interface Loaded { el: HTMLElement; player?: Player; video?: HTMLVideoElement; moving: boolean }

const ui = {
  built: false,
  engine: true,
  catalog: [] as PackEntry[],
  // '' while fine, else why the catalogue is missing ('empty' or an error code).
  catalogFault: '',
  packs: new Map<string, Pack>(),
  place: '',
  prefs: readPrefs(readStorage),
  loaded: new Map<string, Loaded>(), // "pack/id", least recently used first
  loading: new Set<string>(),
  queue: [] as { key: string; pack: string; item: PackItem; card: HTMLElement; attempt: number }[],
  pausedUntil: 0,
  renders: new Map<string, number>(), // "pack/id" -> shown progress
  // Hover renders the user clicked meanwhile: they end with the notice.
  clicked: new Set<string>(),
  // Whether the screen is up: moving pictures play only then.
  shown: false,
};

// A hidden screen's pictures would go on asking for frames on every other
// screen: those under way pause when the screen goes and go on when it
// comes back.
function setPlaying(on: boolean): void {
  ui.shown = on;
  for (const l of ui.loaded.values()) {
    if (!l.moving) continue;
    if (on) {
      l.player?.play();
      void l.video?.play().catch(() => {});
    } else {
      l.player?.pause();
      l.video?.pause();
    }
  }
}

// Plays a loaded picture once more from its start.
function replay(l: Loaded): void {
  l.moving = true;
  if (!ui.shown) return;
  l.player?.goToAndPlay(0, true);
  if (l.video) {
    l.video.currentTime = 0;
    void l.video.play().catch(() => {});
  }
}

// At its end a picture rests on its first frame.
function rest(l: Loaded): void {
  l.moving = false;
  l.player?.goToAndStop(0, true);
  if (l.video) l.video.currentTime = 0;
}

// Hovering this long over an item renders it ahead, so it can be dragged.
const HOVER_RENDER_MS = 400;
// A drag of a rendered item: prepared on pointer down, confirmed after 5 px.
let drag: { x: number; y: number; el: HTMLElement; confirmed: boolean } | null = null;
let swallowClick = false;

let places: HTMLElement;
let grid: HTMLElement;
let note: HTMLElement;
let catalogNote: HTMLElement;
let observer: IntersectionObserver | null = null;
let statePoll: number | null = null;
const slots = new RenderSlots(MAX_RENDERS, (key) => ui.clicked.has(key));

function readStorage(key: string): string | null {
  try { return localStorage.getItem(key); } catch { return null; }
}

function savePref<K extends keyof Prefs>(k: K, value: Prefs[K]): void {
  ui.prefs[k] = value;
  try { localStorage.setItem(PREF_KEYS[k], JSON.stringify(value)); } catch { /* storage full or off */ }
}

// Renders in progress, for the quiet update's busy check.
export function emojiBusy(): boolean {
  return ui.renders.size > 0;
}

async function loadState(): Promise<void> {
  try {
    const s = await cmd.emojiState();
    ui.engine = s.engine !== false;
  } catch {
    ui.engine = true;
  }
  note.hidden = ui.engine;
  if (!ui.engine && statePoll === null) statePoll = window.setInterval(() => void loadState(), 4000);
  if (ui.engine && statePoll !== null) { window.clearInterval(statePoll); statePoll = null; }
}

function seg<T extends number>(label: string, options: [T, string][], get: () => T, set: (v: T) => void): HTMLElement {
  const box = h('div', { class: 'seg', role: 'group', 'aria-label': label });
  const paint = () => box.querySelectorAll('button').forEach((b) => b.classList.toggle('active', Number(b.dataset.v) === get()));
  for (const [v, text] of options)
    box.append(h('button', { type: 'button', 'data-v': v, onclick: () => { set(v); paint(); } }, text));
  paint();
  return box;
}

function renderPlaces(): void {
  clear(places);
  const add = (id: string, title: string, extra = '') => places.append(h('button', {
    class: 'emoji-place' + extra + (ui.place === id ? ' active' : ''), type: 'button', 'data-place': id,
    // A pack's title is its author's; the two places of our own are ours.
    translate: id.startsWith(':') ? null : 'no',
    onclick: () => void openPlace(id),
  }, title));
  add(':recent', 'Недавние');
  add(':fav', 'Избранное');
  for (const p of ui.catalog) add(p.name, p.title);
  for (const name of ui.prefs.my) if (!ui.catalog.some((p) => p.name === name)) add(name, ui.packs.get(name)?.title ?? name, ' is-mine');
}

async function getPack(name: string, fresh = false): Promise<Pack> {
  const known = ui.packs.get(name);
  if (known && !fresh) return known;
  const pack = cleanPack(await cmd.emojiPack(name, fresh));
  if (!pack) throw new Error('server');
  ui.packs.set(name, pack);
  return pack;
}

function message(text: string, retry?: () => void): HTMLElement {
  return h('div', { class: 'emoji-empty' }, h('p', {}, text),
    retry ? h('button', { class: 'btn btn-sm', type: 'button', onclick: retry }, 'Попробовать ещё раз') : null);
}

async function openPlace(id: string, fresh = false): Promise<void> {
  ui.place = id;
  savePref('place', id);
  renderPlaces();
  clear(grid);
  ui.queue = [];
  observer?.disconnect();
  if (id === ':recent' || id === ':fav') {
    const keys = id === ':recent' ? ui.prefs.recent : ui.prefs.fav;
    if (!keys.length) { grid.append(message(id === ':recent' ? 'Здесь появятся эмодзи, которые вы брали' : 'Отмечайте эмодзи звёздочкой — они соберутся здесь')); return; }
    for (const key of keys) {
      const [packName, itemId] = key.split('/');
      try {
        const pack = await getPack(packName);
        const index = pack.items.findIndex((i) => i.id === itemId);
        if (index >= 0 && ui.place === id) grid.append(card(pack, index));
      } catch { /* a pack that is gone no longer shows */ }
    }
    return;
  }
  grid.append(h('div', { class: 'emoji-empty muted' }, 'Загружаю…'));
  try {
    const pack = await getPack(id, fresh);
    if (ui.place !== id) return;
    clear(grid);
    if (!pack.items.length) { grid.append(message(errorText('empty'))); return; }
    pack.items.forEach((_, i) => grid.append(card(pack, i)));
  } catch (e) {
    if (ui.place !== id) return;
    clear(grid);
    grid.append(message(errorText(errorCode(e)), () => void openPlace(id, true)));
  }
}

function card(pack: Pack, index: number): HTMLElement {
  const item = pack.items[index];
  const key = `${pack.name}/${item.id}`;
  const fav = h('button', {
    class: 'emoji-fav' + (ui.prefs.fav.includes(key) ? ' on' : ''), type: 'button', title: 'В избранное', 'data-act': 'fav',
    onclick: (e: Event) => {
      e.stopPropagation();
      const on = !ui.prefs.fav.includes(key);
      savePref('fav', on ? pushFront(ui.prefs.fav, key, 200) : ui.prefs.fav.filter((k) => k !== key));
      fav.classList.toggle('on', on);
    },
  }, icon('star'));
  const el = h('div', {
    class: 'emoji-card', 'data-id': item.id, 'data-kind': item.k, title: item.e || pack.title, tabindex: 0,
    onclick: () => {
      if (swallowClick) { swallowClick = false; return; }
      void render(pack, index, el);
    },
  }, h('div', { class: 'emoji-art' }), fav, h('div', { class: 'emoji-work', 'aria-hidden': 'true' }, h('span', { class: 'emoji-spin' }), h('b', { class: 'emoji-pct' })), h('div', { class: 'emoji-bar' }));
  let hoverTimer = 0;
  el.addEventListener('pointerenter', () => {
    const shownNow = ui.loaded.get(key);
    if (shownNow && !shownNow.moving) replay(shownNow);
    window.clearTimeout(hoverTimer);
    hoverTimer = window.setTimeout(() => {
      if (el.matches(':hover') && !el.dataset.path && ui.engine) void render(pack, index, el, true);
    }, HOVER_RENDER_MS);
  });
  el.addEventListener('pointerleave', () => window.clearTimeout(hoverTimer));
  el.addEventListener('pointerdown', (e) => {
    // A drag the desktop never reported back (no desktop drag here) ends now.
    for (const c of document.querySelectorAll('.emoji-card.is-dragging')) c.classList.remove('is-dragging');
    const path = el.dataset.path;
    if (e.button !== 0 || !path) return;
    drag = { x: e.clientX, y: e.clientY, el, confirmed: false };
    void prepareDragSequence(path);
  });
  const loaded = ui.loaded.get(key);
  if (loaded) {
    ui.loaded.delete(key);
    ui.loaded.set(key, loaded);
    el.querySelector('.emoji-art')!.replaceWith(loaded.el);
  } else {
    observer?.observe(el);
    (el as HTMLElement & { cvLoad?: () => void }).cvLoad = () => enqueue(pack.name, item, el);
  }
  const shown = ui.renders.get(key);
  if (shown !== undefined) paintProgress(el, shown);
  return el;
}

function enqueue(pack: string, item: PackItem, el: HTMLElement): void {
  const key = `${pack}/${item.id}`;
  if (ui.loaded.has(key) || ui.loading.has(key) || ui.queue.some((q) => q.key === key)) return;
  ui.queue.push({ key, pack, item, card: el, attempt: 0 });
  pump();
}

function pump(): void {
  const wait = ui.pausedUntil - Date.now();
  if (wait > 0) { window.setTimeout(pump, wait); return; }
  while (ui.loading.size < MAX_LOADS && ui.queue.length) {
    const job = ui.queue.shift()!;
    ui.loading.add(job.key);
    void loadItem(job).finally(() => { ui.loading.delete(job.key); pump(); });
  }
}

async function loadItem(job: (typeof ui.queue)[number]): Promise<void> {
  const art = h('div', { class: 'emoji-art is-loaded' });
  let player: Player | undefined;
  let video: HTMLVideoElement | undefined;
  try {
    if (job.item.k === 'tgs') {
      const text = await cmd.emojiTgs(job.pack, job.item.id);
      if (!text.trimStart().startsWith('{')) throw new Error('server');
      const data = JSON.parse(text);
      player = (await lottie()).loadAnimation({ container: art, renderer: 'svg', loop: false, autoplay: ui.shown, animationData: data });
    } else {
      const src = convertFileSrc(await cmd.emojiFile(job.pack, job.item.id, job.item.k));
      if (job.item.k === 'webp') art.append(h('img', { src, alt: job.item.e, draggable: 'false' }));
      else art.append((video = h('video', { src, autoplay: ui.shown, muted: true, playsinline: true }) as HTMLVideoElement));
    }
  } catch (e) {
    const code = errorCode(e);
    job.attempt++;
    const delay = retryDelay(code, job.attempt);
    if (delay === null) { job.card.classList.add('is-failed'); return; }
    if (code === 'slow') ui.pausedUntil = Date.now() + delay;
    window.setTimeout(() => { ui.queue.push(job); pump(); }, code === 'slow' ? 0 : delay);
    return;
  }
  const loaded: Loaded = { el: art, player, video, moving: true };
  player?.addEventListener('complete', () => rest(loaded));
  video?.addEventListener('ended', () => rest(loaded));
  ui.loaded.set(job.key, loaded);
  while (ui.loaded.size > MAX_LOADED) {
    const [oldKey, old] = ui.loaded.entries().next().value as [string, Loaded];
    old.player?.destroy();
    ui.loaded.delete(oldKey);
  }
  job.card.querySelector('.emoji-art')?.replaceWith(art);
}

function paintProgress(el: HTMLElement, p: number): void {
  el.classList.add('is-rendering');
  (el.querySelector('.emoji-bar') as HTMLElement).style.width = `${Math.round(p * 100)}%`;
  // A render takes seconds: the card says it is working and how far.
  const pct = el.querySelector('.emoji-pct');
  if (pct) pct.textContent = p > 0 ? `${Math.round(p * 100)}%` : '';
}

function cardsOf(key: string): HTMLElement[] {
  const [pack, id] = key.split('/');
  return [...grid.querySelectorAll<HTMLElement>(`.emoji-card[data-id="${CSS.escape(id)}"]`)].filter(() => ui.packs.has(pack));
}

function endRender(key: string): void {
  ui.renders.delete(key);
  ui.clicked.delete(key);
  for (const c of cardsOf(key)) c.classList.remove('is-rendering');
}

// A click renders with a notice; a hover renders quietly ahead of a drag,
// and a newer hover takes the place of older ones still waiting.
async function render(pack: Pack, index: number, el: HTMLElement, hover = false): Promise<void> {
  const item = pack.items[index];
  const key = `${pack.name}/${item.id}`;
  if (ui.renders.has(key)) {
    if (!hover) ui.clicked.add(key);
    return;
  }
  if (!ui.engine) { if (!hover) notify('error', errorText('no_engine')); return; }
  ui.renders.set(key, 0);
  if (!hover) ui.clicked.add(key);
  paintProgress(el, 0);
  const busy = hover ? 0 : notifyBusy(item.k === 'webp' ? 'Готовлю картинку…' : 'Собираю клип — это займёт несколько секунд…');
  if (!(await slots.take(key, hover))) { endRender(key); return; }
  const { size, sec } = ui.prefs;
  try {
    const reply = await cmd.emojiRender(pack.name, item.id, renderName(await emojiNames(), pack, index), size, sec, item.k);
    if (!reply.cached) usage('emoji_render', usageOfRender(item.k, size, sec));
    for (const c of cardsOf(key)) { c.classList.add('is-done'); c.dataset.path = reply.path; }
    if (ui.clicked.has(key)) {
      savePref('recent', pushFront(ui.prefs.recent, key));
      notify('success', item.k === 'webp' ? 'Картинка готова — PNG с прозрачным фоном' : 'Клип готов — видео с прозрачным фоном',
        { label: 'Показать', run: () => void revealInExplorer(reply.path) });
    }
  } catch (e) {
    const code = errorCode(e);
    usage('emoji_error', code);
    if (ui.clicked.has(key)) notify('error', errorText(code));
  } finally {
    if (busy) dismissNotice(busy);
    endRender(key);
    slots.release();
  }
}

function watchDrags(): void {
  window.addEventListener('pointermove', (e) => {
    if (!drag || drag.confirmed || Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < 5) return;
    drag.confirmed = true;
    swallowClick = true;
    drag.el.classList.add('is-dragging');
    void confirmDrag();
  });
  window.addEventListener('pointerup', () => {
    if (drag && !drag.confirmed) void cancelDrag();
    if (drag && !drag.confirmed) swallowClick = false;
    drag = null;
  });
  listen('cv-drag-done', () => {
    for (const c of document.querySelectorAll('.emoji-card.is-dragging')) c.classList.remove('is-dragging');
  });
}

function addPack(input: HTMLInputElement): void {
  const name = packFromLink(input.value);
  if (!name) { notify('error', errorText('bad_link')); return; }
  getPack(name, true).then((pack) => {
    if (!ui.prefs.my.includes(pack.name)) savePref('my', [...ui.prefs.my, pack.name]);
    input.value = '';
    void openPlace(pack.name);
  }).catch((e) => notify('error', errorText(errorCode(e))));
}

function build(screen: HTMLElement): void {
  clear(screen);
  places = h('div', { class: 'emoji-places', role: 'tablist' });
  grid = h('div', { class: 'emoji-grid' });
  note = h('div', { class: 'emoji-note', hidden: true }, icon('info'), errorText('no_engine'));
  catalogNote = h('div', { class: 'emoji-note emoji-catalog-note', hidden: true });
  const link = h('input', { type: 'text', placeholder: 'Ссылка на пак в Telegram', 'aria-label': 'Ссылка на пак' });
  link.addEventListener('keydown', (e) => { if (e.key === 'Enter') addPack(link); });
  const sizes = seg<number>('Размер', SIZES.map((s) => [s, `${s} px`] as [number, string]), () => ui.prefs.size, (v) => savePref('size', v));
  const lengths = seg<number>('Длина', LENGTHS.map((s) => [s, s ? `${s} с` : 'Своя'] as [number, string]), () => ui.prefs.sec, (v) => savePref('sec', v));
  screen.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Эмодзи'),
      h('div', { class: 'emoji-tools' }, sizes, lengths,
        h('div', { class: 'emoji-add' }, link, h('button', { class: 'btn btn-sm', type: 'button', onclick: () => addPack(link) }, 'Добавить')))),
    note, catalogNote, places, h('p', { class: 'emoji-hint muted' }, 'Нажмите на эмодзи — Studio соберёт из него клип с прозрачным фоном. Готовый клип перетащите на таймлайн'), grid);
  observer = new IntersectionObserver((entries) => {
    for (const en of entries) {
      if (!en.isIntersecting) continue;
      observer?.unobserve(en.target);
      (en.target as HTMLElement & { cvLoad?: () => void }).cvLoad?.();
    }
  }, { rootMargin: '200px' });
}

// The catalogue's packs; a catalogue that failed or came empty says so above
// the grid, with a retry, instead of leaving an empty screen.
async function loadCatalog(): Promise<void> {
  try {
    ui.catalog = cleanCatalog(await cmd.emojiCatalog());
    ui.catalogFault = ui.catalog.length ? '' : 'empty';
  } catch (e) {
    console.warn('emoji_catalog', e);
    ui.catalog = [];
    ui.catalogFault = errorCode(e);
  }
  paintCatalogFault();
}

function paintCatalogFault(): void {
  clear(catalogNote);
  catalogNote.hidden = !ui.catalogFault;
  if (!ui.catalogFault) return;
  const text = ui.catalogFault === 'empty' ? 'Каталог эмодзи пока пуст — добавьте свой пак по ссылке'
    : `Каталог эмодзи не загрузился: ${errorText(ui.catalogFault)}`;
  catalogNote.append(icon('info'), h('span', {}, text),
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void retryCatalog() }, 'Попробовать ещё раз'));
}

async function retryCatalog(): Promise<void> {
  clear(catalogNote);
  catalogNote.append(h('span', {}, 'Загружаю каталог…'));
  await loadCatalog();
  renderPlaces();
  if (!ui.catalogFault && ui.place.startsWith(':') && ui.catalog[0]) await openPlace(ui.catalog[0].name);
}

async function open(screen: HTMLElement): Promise<void> {
  if (ui.built) return;
  ui.built = true;
  build(screen);
  await loadState();
  await loadCatalog();
  const first = ui.prefs.place && (ui.prefs.place.startsWith(':') || ui.catalog.some((p) => p.name === ui.prefs.place) || ui.prefs.my.includes(ui.prefs.place))
    ? ui.prefs.place : (ui.catalog[0]?.name ?? ':recent');
  await openPlace(first);
}

export function initEmoji(): void {
  watchDrags();
  listen<Progress>('emoji-progress', ({ payload }) => {
    if (!payload || typeof payload.id !== 'string') return;
    for (const [key, old] of ui.renders) {
      if (!key.endsWith('/' + payload.id)) continue;
      const p = nextProgress(old, payload.p);
      ui.renders.set(key, p);
      for (const c of cardsOf(key)) paintProgress(c, p);
    }
  });
  window.addEventListener('cv-section', (e) => {
    const shown = (e as CustomEvent<string>).detail === 'emoji';
    if (shown !== ui.shown) setPlaying(shown);
    if (!shown) return;
    const screen = document.getElementById('screen-emoji');
    if (screen) void open(screen);
  });
}
