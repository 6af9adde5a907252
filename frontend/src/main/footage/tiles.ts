// One footage tile: poster, loop from its sprite sheet, badges. Shared by
// the library and the stock view, so a stock clip looks like a library item.
// Every text goes in as text (file names are never markup).
import { h } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { convertFileSrc } from '../../ipc';
import { formatDur, loopFrame, loopSheet, resLabel, sheetCell, type FootItem } from '../../lib/footage_core';

export interface TileOpts {
  fav?: boolean;
  onOpen?: (it: FootItem) => void;
  onFav?: (it: FootItem) => void;
  onPointerDown?: (it: FootItem, e: PointerEvent) => void;
}

export function assetUrl(path: string): string {
  return path ? convertFileSrc(path) : '';
}

// The tile's element; `fill` puts the item's current pictures in.
export function buildTile(it: FootItem, o: TileOpts = {}): HTMLElement {
  const pic = h('div', { class: 'ft-pic' });
  const tile = h('div', { class: 'ft-tile', 'data-id': it.id, tabindex: 0, title: it.name, 'data-user-title': '' },
    pic,
    h('div', { class: 'ft-badges' }),
    h('button', {
      class: 'ft-fav' + (o.fav ? ' on' : ''), type: 'button', 'aria-label': 'В избранное',
      onclick: (e: Event) => { e.stopPropagation(); o.onFav?.(it); },
    }, icon('star')),
    h('div', { class: 'ft-name', 'data-user': '' }, it.name));
  tile.addEventListener('dblclick', () => o.onOpen?.(it));
  tile.addEventListener('keydown', (e) => { if (e.key === 'Enter') o.onOpen?.(it); });
  tile.addEventListener('pointerdown', (e) => { if (e.button === 0 && !(e.target as HTMLElement).closest('.ft-fav')) o.onPointerDown?.(it, e); });
  fillTile(tile, it, o.fav ?? false);
  return tile;
}

export function fillTile(tile: HTMLElement, it: FootItem, fav: boolean): void {
  const pic = tile.querySelector<HTMLElement>('.ft-pic')!;
  const poster = it.poster || (it.still ? it.path : '');
  const url = assetUrl(poster);
  if (pic.dataset.src !== url) {
    pic.dataset.src = url;
    pic.style.backgroundImage = url ? `url("${url}")` : '';
  }
  tile.classList.toggle('no-poster', !poster);
  tile.classList.toggle('has-err', !!it.err && !poster);
  tile.classList.toggle('is-alpha', it.alpha);
  const badges = tile.querySelector<HTMLElement>('.ft-badges')!;
  badges.replaceChildren();
  const dur = it.still ? '' : formatDur(it.dur);
  const res = resLabel(it.w, it.h);
  if (res) badges.append(h('span', { class: 'ft-badge' }, res));
  if (it.still) badges.append(h('span', { class: 'ft-badge' }, it.ext.toUpperCase()));
  if (dur) badges.append(h('span', { class: 'ft-badge ft-dur' }, dur));
  tile.querySelector('.ft-fav')?.classList.toggle('on', fav);
}

// The bar of the item's running preview job; none without one.
export function paintProgress(tile: HTMLElement, share: number | undefined): void {
  let bar = tile.querySelector<HTMLElement>('.ft-prog');
  if (share === undefined) {
    bar?.remove();
    return;
  }
  if (!bar) {
    bar = h('div', { class: 'ft-prog', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100 },
      h('div', { class: 'ft-prog-fill' }), h('span', { class: 'ft-prog-pct' }));
    tile.append(bar);
  }
  const pct = Math.round(share * 100);
  bar.setAttribute('aria-valuenow', String(pct));
  bar.querySelector<HTMLElement>('.ft-prog-fill')!.style.width = `${pct}%`;
  bar.querySelector<HTMLElement>('.ft-prog-pct')!.textContent = `${pct}%`;
}

// Shows frame `tick` of the item's loop over the poster, or the poster
// alone again (tick null). The frame sits in a box of its own proportions,
// so no neighbouring frame of the sheet shows.
export function paintLoop(tile: HTMLElement, it: FootItem, tick: number | null): void {
  const pic = tile.querySelector<HTMLElement>('.ft-pic');
  if (!pic) return;
  const sheet = loopSheet(it);
  let box = pic.querySelector<HTMLElement>('.ft-loop');
  if (tick === null || !sheet || it.still) {
    box?.remove();
    tile.classList.remove('is-looping');
    return;
  }
  const w = pic.clientWidth || 1;
  const scale = w / sheet.fw;
  const url = assetUrl(sheet.sheet);
  if (!box) {
    box = h('div', { class: 'ft-loop' });
    pic.append(box);
  }
  if (box.dataset.src !== url) {
    box.dataset.src = url;
    box.style.backgroundImage = `url("${url}")`;
  }
  tile.classList.add('is-looping');
  const f = loopFrame(tick, sheet.fps, sheet.n, it.id);
  const { x, y } = sheetCell(f, sheet.cols, sheet.fw, sheet.fh);
  const rows = Math.ceil(sheet.n / Math.max(1, sheet.cols));
  const hPx = sheet.fh * scale;
  box.style.height = `${hPx}px`;
  box.style.top = `${(pic.clientHeight - hPx) / 2}px`;
  box.style.backgroundSize = `${sheet.cols * sheet.fw * scale}px ${rows * sheet.fh * scale}px`;
  box.style.backgroundPosition = `${-x * scale}px ${-y * scale}px`;
}
