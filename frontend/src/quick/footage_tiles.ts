// Footage tiles of the quick page: thumbnail, name, heart and a line of
// facts in a grid. Tiles that scroll into view ask window main for their
// pictures; a hovered tile scrubs its preview (or its sprite strip) by the
// pointer; a click plays the preview muted and looped. Names go in as text.
import { emit, listen } from '../ipc';
import { quickTileLine, scrubFrame, type QuickFootageItem } from '../lib/footage_core';
import { gridNeighbour, WantBatch } from '../lib/quick_core';
import type { QuickItem, QuickSectionView, QuickViewContext } from './registry';

type Tile = QuickItem & QuickFootageItem;

const HOVER_MS = 150;
let shown: Tile[] = [];
let playing: string | null = null;

const wants = new WantBatch((ids) => void emit('quick-footage-want', { ids }).catch(() => {}));

const seen = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    seen.unobserve(e.target);
    const key = (e.target as HTMLElement).dataset.key;
    if (key) wants.add(key);
  }
}, { rootMargin: '60px' });

function el(tag: string, cls: string, text = ''): HTMLElement {
  const e = document.createElement(tag);
  e.className = cls;
  if (text) e.textContent = text;
  return e;
}

function tileOf(key: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`.q-tile[data-key="${CSS.escape(key)}"]`);
}

function fill(tile: HTMLElement, it: Tile): void {
  const pic = tile.querySelector<HTMLElement>('.q-tile-pic')!;
  const src = it.thumb || it.pic;
  if (pic.dataset.src !== src) {
    pic.dataset.src = src;
    pic.style.backgroundImage = src ? `url("${src}")` : '';
  }
  tile.classList.toggle('no-pic', !src);
  tile.classList.toggle('has-err', !!it.err && !src);
  tile.querySelector('.q-tile-line')!.textContent = quickTileLine(it);
  const heart = tile.querySelector<HTMLElement>('.q-fav')!;
  heart.classList.toggle('is-on', !!it.fav);
  heart.setAttribute('aria-label', it.fav ? 'Убрать из избранного' : 'В избранное');
}

// The preview video over the picture: muted, looped, or stopped at a time.
function video(tile: HTMLElement, it: Tile): HTMLVideoElement | null {
  if (!it.vsrc) return null;
  let v = tile.querySelector<HTMLVideoElement>('video');
  if (!v) {
    v = document.createElement('video');
    v.muted = true;
    v.loop = true;
    v.playsInline = true;
    v.preload = 'auto';
    tile.querySelector('.q-tile-pic')!.appendChild(v);
  }
  if (v.dataset.src !== it.vsrc) {
    v.dataset.src = it.vsrc;
    v.src = it.vsrc;
  }
  return v;
}

function stopTile(key: string | null): void {
  if (!key) return;
  const tile = tileOf(key);
  tile?.classList.remove('is-playing', 'is-scrubbing');
  tile?.querySelector('video')?.remove();
  tile?.querySelector<HTMLElement>('.q-tile-strip')?.remove();
}

export function stopFootage(): void {
  stopTile(playing);
  playing = null;
}

function playFootage(it: Tile): void {
  if (playing === it.key) {
    stopFootage();
    return;
  }
  stopFootage();
  if (it.still) return;
  const tile = tileOf(it.key);
  if (!tile) return;
  const v = video(tile, it);
  if (!v) {
    // No playable preview yet: main makes one and answers with the item.
    void emit('quick-footage-view', { id: it.key }).catch(() => {});
    playing = it.key;
    return;
  }
  playing = it.key;
  tile.classList.add('is-playing');
  v.play().catch(() => {});
}

// Scrubbing: the preview's time, or a frame of the one-row sprite strip.
function scrub(tile: HTMLElement, it: Tile, frac: number): void {
  if (playing === it.key) return;
  const v = video(tile, it);
  if (v) {
    tile.classList.add('is-scrubbing');
    v.pause();
    if (Number.isFinite(v.duration) && v.duration > 0) v.currentTime = Math.min(v.duration - 0.05, Math.max(0, frac * v.duration));
    else v.addEventListener('loadedmetadata', () => { v.currentTime = frac * v.duration; }, { once: true });
    return;
  }
  if (!it.sprite || it.frames <= 0) return;
  let strip = tile.querySelector<HTMLElement>('.q-tile-strip');
  if (!strip) {
    strip = el('div', 'q-tile-strip');
    strip.style.backgroundImage = `url("${it.sprite}")`;
    strip.style.backgroundSize = `${it.frames * 100}% 100%`;
    tile.querySelector('.q-tile-pic')!.appendChild(strip);
  }
  tile.classList.add('is-scrubbing');
  const f = scrubFrame(frac, it.frames);
  strip.style.backgroundPosition = `${it.frames > 1 ? (f / (it.frames - 1)) * 100 : 0}% 0`;
}

// The tile under the pointer once it rested there, and where on it.
let hovered: { key: string; frac: number } | null = null;

function hover(tile: HTMLElement, it: Tile): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frac = 0;
  tile.addEventListener('pointerenter', (e) => {
    frac = fracOf(tile, e);
    timer = setTimeout(() => {
      hovered = { key: it.key, frac };
      if (!it.vsrc && !it.still) void emit('quick-footage-view', { id: it.key }).catch(() => {});
      scrub(tile, it, frac);
    }, HOVER_MS);
  });
  tile.addEventListener('pointermove', (e) => {
    frac = fracOf(tile, e);
    if (hovered?.key !== it.key) return;
    hovered.frac = frac;
    scrub(tile, it, frac);
  });
  tile.addEventListener('pointerleave', () => {
    if (timer) clearTimeout(timer);
    if (hovered?.key === it.key) hovered = null;
    if (playing !== it.key) stopTile(it.key);
  });
}

function fracOf(tile: HTMLElement, e: PointerEvent): number {
  const r = tile.getBoundingClientRect();
  return r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
}

function draw(list: HTMLElement, items: QuickItem[], ctx: QuickViewContext): void {
  shown = items as Tile[];
  if (playing && !shown.some((t) => t.key === playing)) playing = null;
  let grid: HTMLElement | null = null;
  let grp: string | null = null;
  shown.forEach((it, i) => {
    if (!grid || (it.grp ?? '') !== grp) {
      grp = it.grp ?? '';
      const title = GROUP_HEADINGS[grp];
      if (title) list.appendChild(el('div', 'q-grp', title));
      grid = list.appendChild(el('div', 'q-tiles'));
    }
    const tile = el('div', 'q-tile');
    tile.dataset.i = String(i);
    tile.dataset.key = it.key;
    tile.title = it.name;
    const heart = el('button', 'q-fav', '♥') as HTMLButtonElement;
    heart.type = 'button';
    heart.addEventListener('pointerdown', (e) => e.stopPropagation());
    heart.addEventListener('click', (e) => {
      e.stopPropagation();
      ctx.fav(it, !it.fav);
      fill(tile, it);
    });
    tile.append(el('div', 'q-tile-pic'), heart, el('b', 'q-tile-name', it.name), el('span', 'q-tile-line'));
    fill(tile, it);
    hover(tile, it);
    tile.addEventListener('pointerdown', (e) => {
      if ((e.target as HTMLElement).closest('.q-fav')) return;
      ctx.select(i);
      ctx.drag(e, it, () => Promise.resolve(it.path || null), () => playFootage(it));
    });
    grid.appendChild(tile);
    seen.observe(tile);
  });
}

const GROUP_HEADINGS: Record<string, string> = { inbox: 'Недавние', fav: 'Избранное', used: 'Вы брали', all: 'Все футажи' };

function move(list: HTMLElement, from: number, key: string): number | null {
  const tiles = [...list.querySelectorAll<HTMLElement>('.q-tile')];
  const rects = tiles.map((t) => {
    const r = t.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
  return gridNeighbour(rects, from, key);
}

// Window main's updates of tiles it was asked about.
listen<{ items?: Tile[] }>('quick-footage-item', ({ payload }) => {
  if (!Array.isArray(payload?.items)) return;
  for (const up of payload.items) {
    const i = shown.findIndex((t) => t.key === up?.key);
    if (i < 0) continue;
    const it = Object.assign(shown[i], up);
    const tile = tileOf(it.key);
    if (!tile) continue;
    fill(tile, it);
    if (hovered?.key === it.key) scrub(tile, it, hovered.frac);
    // The preview the user asked to play has arrived.
    if (playing === it.key && it.vsrc && !tile.classList.contains('is-playing')) {
      playing = null;
      playFootage(it);
    }
  }
});

export const footageTiles: QuickSectionView = { draw, move, play: (it) => playFootage(it as Tile), stop: stopFootage };
