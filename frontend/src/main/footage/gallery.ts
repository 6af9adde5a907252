// The folder gallery ("Выбрать, что брать…"): a folder's media files before
// they are taken in, each with a poster (known ones at once, the rest asked
// for as their tiles scroll near), and the choice of what to take. For a
// source the choice is saved as its exclusions; for a folder of the search
// result it is handed back and applied when the folder is added.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { listen } from '../../ipc';
import * as lib from '../../commands/footage';
import { footagePeek, footageThumbs, footageThumbsCancel } from '../../commands/previews';
import { Recent, exclusionsFor, isExcluded, excludeSavedText, galleryFooter, formatSize } from '../../lib/footage_core';
import { notify, confirmDialog } from '../services';
import { openOverlay } from '../overlay';
import { mergeState } from './store';
import { assetUrl } from './tiles';
import { failText, errorWords } from '../../lib/error_text';

export interface PeekEntry { id: string; path: string; name: string; dir: string; ext: string; size: number; still: boolean; poster: string }

export interface GalleryOpts {
  path: string;
  name: string;
  source: boolean; // a footage source: the choice is saved as its exclusions
  exclude?: string[]; // a search result's earlier choice
  onChoice?: (exclude: string[]) => void;
}

export const THUMB_MARGIN_PX = 240;
export const THUMB_WAIT_MS = 120;

const listings = new Recent<PeekEntry[]>(6);
// Posters that arrived, by path, for every gallery of this run.
const posters = new Map<string, { poster: string; err: string }>();
const thumbWaiters = new Map<string, (p: { poster: string; err: string }) => void>();
let thumbsListening = false;

function listenThumbs(): void {
  if (thumbsListening) return;
  thumbsListening = true;
  listen<{ path?: string; poster?: string; err?: string }>('footage-thumb', ({ payload }) => {
    if (!payload || typeof payload.path !== 'string') return;
    const got = { poster: payload.poster ?? '', err: payload.err ?? '' };
    posters.set(payload.path, got);
    thumbWaiters.get(payload.path)?.(got);
  });
}

async function listing(path: string): Promise<PeekEntry[]> {
  const cached = listings.get(path);
  if (cached) return cached;
  const rows = (await footagePeek(path)) as PeekEntry[];
  listings.set(path, rows);
  return rows;
}

export async function openGallery(o: GalleryOpts): Promise<void> {
  listenThumbs();
  const grid = h('div', { class: 'ftg-grid' }, h('div', { class: 'ftg-wait muted' }, 'Смотрю, что в папке…'));
  const footer = h('div', { class: 'ftg-count' });
  const hint = h('div', { class: 'ftg-hint muted' });
  const saveBtn = h('button', { class: 'btn btn-accent', type: 'button', disabled: true }, o.source ? 'Сохранить' : 'Готово');
  const allBtn = h('button', { class: 'btn btn-sm', type: 'button' }, 'Выбрать всё');
  const noneBtn = h('button', { class: 'btn btn-sm', type: 'button' }, 'Снять всё');
  const body = h('div', { class: 'ftg' },
    h('div', { class: 'ftg-head' }, h('h2', { 'data-user': '' }, o.name), h('div', { class: 'ftg-path muted', 'data-user': '' }, o.path)),
    h('div', { class: 'ftg-tools' }, allBtn, noneBtn),
    grid,
    h('div', { class: 'ftg-foot' }, h('div', {}, footer, hint), saveBtn));

  let entries: PeekEntry[] = [];
  let before: string[] = [];
  const selected = new Set<string>();
  let saved = '';
  const pending = new Set<string>();
  let batch: string[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const asked = new Set<string>();
  const tiles = new Map<string, HTMLElement>();
  let observer: IntersectionObserver | null = null;

  const key = () => [...selected].sort().join('\n');
  const dirty = () => key() !== saved;

  const paintFooter = () => {
    let bytes = 0;
    for (const e of entries) if (selected.has(e.path)) bytes += e.size;
    footer.textContent = galleryFooter(selected.size, entries.length, bytes);
    hint.textContent = o.source && selected.size === 0 && entries.length ? 'Ничего не выбрано. Чтобы убрать папку целиком — «Убрать» в Источниках' : '';
    (saveBtn as HTMLButtonElement).disabled = !entries.length || (o.source && (selected.size === 0 || !dirty()));
  };

  const setPoster = (tile: HTMLElement, p: { poster: string; err: string }) => {
    const pic = tile.querySelector<HTMLElement>('.ftg-pic')!;
    if (p.poster) {
      pic.style.backgroundImage = `url("${assetUrl(p.poster)}")`;
      tile.classList.remove('is-waiting');
    } else if (p.err) {
      tile.classList.remove('is-waiting');
      tile.classList.add(p.err === 'not_installed' ? 'no-engine' : 'has-err');
    }
  };

  const flush = () => {
    timer = null;
    const paths = batch;
    batch = [];
    if (paths.length) footageThumbs(paths).catch(() => {});
  };

  const wantThumb = (e: PeekEntry) => {
    if (e.poster || asked.has(e.path) || posters.get(e.path)?.poster) return;
    asked.add(e.path);
    pending.add(e.path);
    batch.push(e.path);
    if (!timer) timer = setTimeout(flush, THUMB_WAIT_MS);
  };

  const overlay = openOverlay(body, {
    cls: 'ftg-dialog', label: o.name,
    onClose: () => {
      observer?.disconnect();
      for (const p of pending) thumbWaiters.delete(p);
      if (timer) { clearTimeout(timer); timer = null; }
      if (pending.size) footageThumbsCancel().catch(() => {});
    },
  });
  // Closing with a changed choice asks first.
  const close = overlay.close;
  overlay.close = () => {
    if (!dirty() || overlay.closed) { close(); return; }
    void confirmDialog('Закрыть без сохранения?', 'Выбор в этой папке не сохранится.', 'Закрыть').then((yes) => { if (yes) close(); });
  };

  try {
    const [rows, ex] = await Promise.all([
      listing(o.path),
      o.source ? lib.footageGetExclude(o.path).catch(() => [] as string[]) : Promise.resolve(o.exclude ?? []),
    ]);
    entries = rows;
    before = ex;
  } catch (e) {
    clear(grid);
    grid.append(h('div', { class: 'ftg-wait muted' }, errorWords(e)));
    return;
  }
  for (const e of entries) if (!isExcluded(e.path, before)) selected.add(e.path);
  saved = key();

  clear(grid);
  if (!entries.length) grid.append(h('div', { class: 'ftg-wait muted' }, 'В этой папке нет видео и картинок'));
  observer = new IntersectionObserver((list) => {
    for (const x of list) {
      if (!x.isIntersecting) continue;
      const e = entries.find((y) => y.path === (x.target as HTMLElement).dataset.path);
      if (e) wantThumb(e);
    }
  }, { root: grid, rootMargin: `${THUMB_MARGIN_PX}px` });
  let lastDir: string | null = null;
  for (const e of entries) {
    if (e.dir !== lastDir) {
      lastDir = e.dir;
      grid.append(h('div', { class: 'ftg-dir' }, icon('folder'), e.dir || 'Сама папка'));
    }
    const check = h('span', { class: 'ftg-check' }, icon('check'));
    const tile = h('button', {
      class: 'ftg-tile is-waiting' + (selected.has(e.path) ? ' on' : ''), type: 'button', 'data-path': e.path, title: e.path,
      onclick: () => {
        if (selected.has(e.path)) selected.delete(e.path);
        else selected.add(e.path);
        tile.classList.toggle('on', selected.has(e.path));
        paintFooter();
      },
    }, h('div', { class: 'ftg-pic' }), check,
    h('div', { class: 'ftg-name', 'data-user': '' }, `${e.name}.${e.ext}`),
    h('div', { class: 'ftg-size muted' }, formatSize(e.size)));
    tiles.set(e.path, tile);
    const known = e.poster ? { poster: e.poster, err: '' } : posters.get(e.path);
    if (known) setPoster(tile, known);
    else if (e.still) setPoster(tile, { poster: e.path, err: '' });
    thumbWaiters.set(e.path, (p) => { pending.delete(e.path); setPoster(tile, p); });
    grid.append(tile);
    observer.observe(tile);
  }
  paintFooter();

  const setAll = (on: boolean) => {
    selected.clear();
    if (on) for (const e of entries) selected.add(e.path);
    for (const [p, t] of tiles) t.classList.toggle('on', selected.has(p));
    paintFooter();
  };
  allBtn.addEventListener('click', () => setAll(true));
  noneBtn.addEventListener('click', () => setAll(false));
  saveBtn.addEventListener('click', async () => {
    const exclude = exclusionsFor(entries.map((e) => e.path), selected, before);
    if (!o.source) {
      o.onChoice?.(exclude);
      saved = key();
      overlay.close();
      return;
    }
    try {
      mergeState(await lib.footageSetExclude(o.path, exclude));
      notify('success', excludeSavedText(o.name, selected.size, entries.length));
      saved = key();
      overlay.close();
    } catch (e) {
      notify('error', failText('Не получилось сохранить', e));
    }
  });
}
