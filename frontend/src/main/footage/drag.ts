// Dragging an item: the press prepares its file for the timeline, a move of
// 5 px starts the drag with a hint under the pointer; over a collection it
// goes into it, over the cut-out section to the cut-out screen, and out of
// the window it is confirmed for DaVinci. A stock clip is downloaded into
// the library first and only that file leaves the page.
import { h } from '../../lib/dom';
import { listen } from '../../ipc';
import { cancelDrag, confirmDrag, prepareDragSequence } from '../../commands/sounds';
import { addToCollection, bumpUsed, dragHint, type FootItem } from '../../lib/footage_core';
import { stockDragNotice, stockFailNotice } from '../../lib/footage_inbox_core';
import { notify, usage } from '../services';
import { store, dataChanged } from './store';
import { fetchStockClip, isStockFetching, stockClipPath, type StockClip } from './stock_fetch';
import { failText } from '../../lib/error_text';

export const DRAG_START_PX = 5;

interface Drag {
  it: FootItem;
  x0: number;
  y0: number;
  moving: boolean;
  prepared: Promise<boolean>;
  ghost: HTMLElement | null;
  confirmed: boolean;
  place: string;
}

let drag: Drag | null = null;
let awaitingDone: { id: string; place: string } | null = null;

function target(x: number, y: number): { k: 'coll'; id: string; name: string } | { k: 'cutout' } | null {
  const el = document.elementFromPoint(x, y) as HTMLElement | null;
  const coll = el?.closest<HTMLElement>('[data-coll]')?.dataset.coll;
  if (coll) {
    const c = store.data.collections.find((x) => x.id === coll);
    if (c) return { k: 'coll', id: c.id, name: c.name };
  }
  if (el?.closest('[data-section="cutout"]')) return { k: 'cutout' };
  return null;
}

function end(): void {
  if (!drag) return;
  drag.ghost?.remove();
  document.body.classList.remove('ft-dragging');
  document.removeEventListener('pointermove', onMove);
  document.removeEventListener('pointerup', onUp);
  document.documentElement.removeEventListener('pointerleave', onLeave);
  drag = null;
}

function onMove(e: PointerEvent): void {
  if (!drag) return;
  if (!drag.moving) {
    if (Math.hypot(e.clientX - drag.x0, e.clientY - drag.y0) < DRAG_START_PX) return;
    drag.moving = true;
    drag.ghost = h('div', { class: 'ft-ghost' }, h('span', { class: 'ft-ghost-name', 'data-user': '' }, drag.it.name), h('span', { class: 'ft-ghost-hint' }, 'Тяните в DaVinci'));
    document.body.append(drag.ghost);
    document.body.classList.add('ft-dragging');
  }
  const t = target(e.clientX, e.clientY);
  const ghost = drag.ghost!;
  ghost.style.transform = `translate(${e.clientX + 14}px, ${e.clientY + 10}px)`;
  ghost.querySelector('.ft-ghost-hint')!.textContent = t ? dragHint(t.k === 'coll' ? { k: 'coll', name: t.name } : t, drag.it.still) : 'Тяните в DaVinci';
  ghost.classList.toggle('is-target', !!t);
}

function onUp(e: PointerEvent): void {
  if (!drag) return;
  const d = drag;
  const t = d.moving ? target(e.clientX, e.clientY) : null;
  if (!d.confirmed) cancelDrag().catch(() => {});
  if (t?.k === 'coll') {
    const c = store.data.collections.find((x) => x.id === t.id);
    if (c && addToCollection(c, [d.it.id])) {
      dataChanged();
      notify('success', `Добавлено в «${c.name}»`);
    }
  } else if (t?.k === 'cutout') {
    window.dispatchEvent(new CustomEvent('cv-cutout-take', { detail: { path: d.it.path, still: d.it.still, name: d.it.name } }));
    usage('footage_cutout', d.it.still ? 'still' : 'frame');
  }
  end();
}

async function onLeave(): Promise<void> {
  if (!drag || !drag.moving || drag.confirmed) return;
  const d = drag;
  d.confirmed = true;
  if (!(await d.prepared)) { end(); return; }
  try {
    await confirmDrag();
    awaitingDone = { id: d.it.id, place: d.place };
  } catch (err) {
    notify('error', failText('Не получилось перетащить', err));
  }
  end();
}

// `place` names where the drag began, for the usage count.
export function startItemDrag(it: FootItem, e: PointerEvent, place = 'library'): void {
  if (e.button !== 0) return;
  end();
  const prepared = prepareDragSequence(it.path).then(() => true, (err) => {
    notify('error', failText('Не получилось подготовить файл', err));
    return false;
  });
  drag = { it, x0: e.clientX, y0: e.clientY, moving: false, prepared, ghost: null, confirmed: false, place };
  document.addEventListener('pointermove', onMove);
  document.addEventListener('pointerup', onUp);
  document.documentElement.addEventListener('pointerleave', onLeave);
}

// The stock clip whose download a press is waiting for; `held` while the
// button is still down.
let stockWait: { id: string; held: boolean } | null = null;

function onStockUp(): void {
  if (stockWait) stockWait.held = false;
  document.removeEventListener('pointerup', onStockUp);
}

// A stock clip: the downloaded file drags like any item. Until then the press
// downloads it; still held when it arrives, that file is prepared and
// confirmed at once, else it waits for the next drag. A failed download drags
// nothing.
export function startStockDrag(it: FootItem, clip: StockClip, e: PointerEvent): void {
  if (e.button !== 0) return;
  const have = stockClipPath(clip.id);
  if (have) { startItemDrag({ ...it, path: have }, e, 'stock'); return; }
  end();
  document.addEventListener('pointerup', onStockUp);
  if (stockWait?.id === clip.id) { stockWait.held = true; return; }
  if (!isStockFetching(clip.id)) notify('info', stockDragNotice(clip.size));
  const wait = { id: clip.id, held: true };
  stockWait = wait;
  // Only the latest press's wait listens for the button.
  const settle = () => {
    if (stockWait !== wait) return false;
    stockWait = null;
    document.removeEventListener('pointerup', onStockUp);
    return wait.held;
  };
  fetchStockClip(clip).then(async (path) => {
    const held = settle();
    if (!held) { notify('success', 'Скачано — теперь тяните в DaVinci'); return; }
    try {
      await prepareDragSequence(path);
      await confirmDrag();
      awaitingDone = { id: it.id, place: 'stock' };
    } catch (err) {
      notify('error', failText('Не получилось перетащить', err));
    }
  }, (err) => {
    settle();
    notify('error', stockFailNotice(typeof err === 'string' ? err : String(err ?? '')));
  });
}

export function isFootageDragging(): boolean {
  return !!drag?.moving;
}

let listening = false;

export function listenDragDone(): void {
  if (listening) return;
  listening = true;
  listen<{ dropped?: boolean }>('cv-drag-done', ({ payload }) => {
    const done = awaitingDone;
    awaitingDone = null;
    end();
    if (!done || !payload?.dropped) return;
    bumpUsed(store.data, done.id, Math.floor(Date.now() / 1000));
    dataChanged();
    usage('footage_drag', done.place);
  });
}
