// The item viewer: the playable preview (the view, the light proxy, or the
// file itself when it plays directly) and the scrub sheet under the pointer.
// What is missing is asked for once at a time; an item not yet ready asks to
// be prepared first. A stock clip shows under its title and drags out as the
// file downloaded for it.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { footagePrepare, footageScrub, footageView } from '../../commands/previews';
import { revealInExplorer } from '../../commands/desktop';
import { formatDur, formatSize, resLabel, scrubFrame, sheetCell, toggleFav, type FootItem } from '../../lib/footage_core';
import { notify } from '../services';
import { openOverlay, type OverlayHandle } from '../overlay';
import { store, watch, upsertItems, dataChanged } from './store';
import { assetUrl } from './tiles';
import { startItemDrag, startStockDrag } from './drag';
import { watchStockProgress, type StockClip } from './stock_fetch';
import { stockProgress } from '../../lib/footage_inbox_core';
import { failText } from '../../lib/error_text';

export interface ViewerOptions {
  // The name shown instead of the item's own (a stock clip's title); the
  // item keeps its id.
  title?: string;
  // A stock clip: dragging downloads it first.
  stock?: StockClip;
}

let open: { id: string; overlay: OverlayHandle; stop: () => void } | null = null;
const asking = new Set<string>();

function playable(it: FootItem): string {
  if (it.view) return it.view;
  if (it.play_original) return it.path;
  return it.preview;
}

const STRIP_HEIGHT = 26;
const STRIP_TILES = 24;

async function ask(kind: 'view' | 'scrub', it: FootItem): Promise<void> {
  const key = `${kind}:${it.id}`;
  if (asking.has(key)) return;
  asking.add(key);
  try {
    const got = kind === 'view' ? await footageView(it.id) : await footageScrub(it.id);
    upsertItems([got]);
  } catch (e) {
    if (e !== 'still' && open?.id === it.id && kind === 'view') notify('error', failText('Не получилось подготовить видео', e));
  } finally {
    asking.delete(key);
  }
}

export function openViewer(start: FootItem, opts: ViewerOptions = {}): void {
  open?.overlay.close();
  let it = store.items.get(start.id) ?? start;
  const name = () => opts.title || it.name;
  const video = h('video', { class: 'ftv-video', controls: true, loop: true, muted: true, playsinline: true, preload: 'metadata' }) as HTMLVideoElement;
  const still = h('img', { class: 'ftv-still', alt: '' }) as HTMLImageElement;
  const wait = h('div', { class: 'ftv-wait muted' });
  const stage = h('div', { class: 'ftv-stage' }, video, still, wait);
  const scrubFrameEl = h('div', { class: 'ftv-scrub-frame' });
  const scrubBar = h('div', { class: 'ftv-scrub', title: 'Проведите, чтобы пролистать' }, scrubFrameEl, h('div', { class: 'ftv-scrub-head' }));
  const facts = h('div', { class: 'ftv-facts muted' });
  const favBtn = h('button', { class: 'btn btn-sm ftv-fav', type: 'button' }, icon('star'), 'В избранное');
  const dragBtn = h('button', { class: 'btn btn-sm btn-accent ftv-drag', type: 'button', title: 'Тяните в DaVinci' }, icon('footage'), 'Тянуть в DaVinci');
  const body = h('div', { class: 'ftv' },
    h('div', { class: 'ftv-head' }, h('h2', { class: 'ftv-name' }), facts),
    stage, scrubBar,
    h('div', { class: 'ftv-actions' }, dragBtn, favBtn,
      h('button', { class: 'btn btn-sm', type: 'button', onclick: () => revealInExplorer(it.path).catch(() => {}) }, icon('folder'), 'Показать в папке')));
  favBtn.addEventListener('click', () => { toggleFav(store.data, it.id); dataChanged(); paint(); });
  const dragLabel = dragBtn.lastChild!;
  dragBtn.addEventListener('pointerdown', (e) => {
    const shown = { ...it, name: name() };
    if (opts.stock) startStockDrag(shown, opts.stock, e);
    else startItemDrag(shown, e);
  });
  const stopProgress = opts.stock
    ? watchStockProgress((id, p) => {
      if (id !== opts.stock!.id) return;
      dragBtn.classList.toggle('is-loading', !!p);
      dragLabel.textContent = p ? `Скачиваю · ${stockProgress(p.got, p.total)}` : 'Тянуть в DaVinci';
    })
    : () => {};

  const paint = () => {
    body.querySelector('.ftv-name')!.textContent = name();
    const bits = [it.ext.toUpperCase(), resLabel(it.w, it.h), it.w && it.h ? `${it.w}×${it.h}` : '', it.still ? '' : formatDur(it.dur),
      it.fps ? `${Math.round(it.fps * 100) / 100} fps` : '', formatSize(it.size)].filter(Boolean);
    facts.textContent = bits.join(' · ');
    favBtn.classList.toggle('on', store.data.fav.includes(it.id));
    if (it.still) {
      video.hidden = true;
      scrubBar.hidden = true;
      still.hidden = false;
      const src = assetUrl(it.path);
      if (still.getAttribute('src') !== src) still.src = src;
      wait.hidden = true;
      return;
    }
    still.hidden = true;
    const src = playable(it);
    const url = assetUrl(src);
    if (src) {
      if (video.dataset.src !== url) {
        video.dataset.src = url;
        video.src = url;
        if (store.data.ui.autoplay) video.play().catch(() => {});
      }
      video.hidden = false;
      wait.hidden = true;
    } else {
      video.hidden = true;
      wait.hidden = false;
      wait.textContent = !store.state?.available ? 'Превью недоступны — нужен движок Studio' : it.err === 'unplugged' ? 'Диск с этим клипом не подключён — превью появится, когда его подключат' : it.err ? failText('Не получилось сделать превью', it.err) : 'Готовлю видео…';
      if (it.poster) stage.style.backgroundImage = `url("${assetUrl(it.poster)}")`;
    }
    scrubBar.hidden = !it.scrub;
    if (it.scrub) {
      const s = it.scrub;
      scrubFrameEl.style.backgroundImage = `url("${assetUrl(s.sheet)}")`;
      scrubFrameEl.style.aspectRatio = `${s.fw} / ${s.fh}`;
      filmstrip(s);
    }
    if (!store.state?.available) return;
    if (!it.ready) footagePrepare([it.id], true).catch(() => {});
    else {
      if (!it.view) void ask('view', it);
      if (!it.scrub) void ask('scrub', it);
    }
  };

  // The bar shows the clip's frames side by side, so it reads as the clip's
  // timeline rather than an empty strip.
  const strip = h('div', { class: 'ftv-strip', 'aria-hidden': 'true' });
  scrubBar.prepend(strip);
  const filmstrip = (s: NonNullable<FootItem['scrub']>) => {
    if (strip.dataset.sheet === s.sheet) return;
    strip.dataset.sheet = s.sheet;
    clear(strip);
    if (!(s.n > 0 && s.fw > 0 && s.fh > 0)) return;
    const scale = STRIP_HEIGHT / s.fh;
    const rows = Math.ceil(s.n / Math.max(1, s.cols));
    for (let i = 0; i < STRIP_TILES; i++) {
      const { x, y } = sheetCell(Math.floor((i * s.n) / STRIP_TILES), s.cols, s.fw, s.fh);
      strip.append(h('div', {
        class: 'ftv-strip-tile',
        style: `width: ${s.fw * scale}px; background-image: url("${assetUrl(s.sheet)}"); background-size: ${s.cols * s.fw * scale}px ${rows * s.fh * scale}px; background-position: ${-x * scale}px ${-y * scale}px`,
      }));
    }
  };

  scrubBar.addEventListener('pointermove', (e) => {
    const s = it.scrub;
    if (!s) return;
    const r = scrubBar.getBoundingClientRect();
    const frac = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    const f = scrubFrame(frac, s.n);
    const w = scrubFrameEl.clientWidth || s.fw;
    const scale = w / s.fw;
    const { x, y } = sheetCell(f, s.cols, s.fw, s.fh);
    const rows = Math.ceil(s.n / Math.max(1, s.cols));
    scrubFrameEl.style.backgroundSize = `${s.cols * s.fw * scale}px ${rows * s.fh * scale}px`;
    scrubFrameEl.style.backgroundPosition = `${-x * scale}px ${-y * scale}px`;
    scrubFrameEl.style.left = `${Math.min(r.width - w, Math.max(0, frac * r.width - w / 2))}px`;
    scrubBar.classList.add('is-scrubbing');
    (scrubBar.querySelector('.ftv-scrub-head') as HTMLElement).style.left = `${frac * 100}%`;
    scrubBar.dataset.frame = String(f);
    const dur = s.dur || it.dur || 0;
    if (!video.hidden && dur > 0 && Number.isFinite(video.duration)) video.currentTime = frac * Math.min(dur, video.duration);
  });
  scrubBar.addEventListener('pointerleave', () => scrubBar.classList.remove('is-scrubbing'));

  const stop = watch((what, ids) => {
    if (what !== 'items' || !ids?.includes(it.id)) return;
    const now = store.items.get(it.id);
    if (now) { it = now; paint(); }
  });
  const overlay = openOverlay(body, {
    cls: 'ftv-dialog', label: name(),
    onClose: () => { stop(); stopProgress(); video.pause(); video.removeAttribute('src'); video.load(); if (open?.overlay === overlay) open = null; },
  });
  open = { id: it.id, overlay, stop };
  paint();
}
