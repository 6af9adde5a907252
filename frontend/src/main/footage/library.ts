// The library view: places (everything, favourites, collections, sources),
// the tools bar, and the items as grid, list or mosaic. Tiles scrolled near
// the view ask for their previews; hovered tiles (and, with loops on, the
// visible ones) play their loop sheets on one 30-tick clock.
import { plural } from '../../lib/text';
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { openFolderDialog } from '../../ipc';
import * as lib from '../../commands/footage';
import { footageLoop, footagePrepare } from '../../commands/previews';
import {
  Batcher, LOOP_WAIT_MS, PREPARE_REPEAT_MS, PREPARE_WAIT_MS, TICKS_PER_SECOND, inPlace, lastDistinct, matches,
  mosaicGroups, sortItems, toggleFav, formatSize, formatDur, DEFAULT_COLLECTION, type FootItem, type Place, type SortKey,
  offlineLine, type ViewKind,
} from '../../lib/footage_core';
import { notify, confirmDialog, usage } from '../services';
import { store, watch, dataChanged, mergeState } from './store';
import { buildTile, fillTile, paintLoop, paintProgress } from './tiles';
import { openViewer } from './viewer';
import { openGallery } from './gallery';
import { openFind } from './find';
import { openFootageSettings } from './settings';
import { startItemDrag } from './drag';
import { failText } from '../../lib/error_text';

const PAGE = 240;

const ui = {
  place: { k: 'all' } as Place,
  query: '',
  shown: PAGE,
  hovered: null as string | null,
  visible: new Set<string>(),
};

let root: HTMLElement;
let side: HTMLElement;
let list: HTMLElement;
let countEl: HTMLElement;
let statusEl: HTMLElement;
let tiles = new Map<string, HTMLElement>();
let observer: IntersectionObserver | null = null;
const prepare = new Batcher(PREPARE_REPEAT_MS);
let prepareTimer: ReturnType<typeof setTimeout> | null = null;
let loopWanted: string[] = [];
let loopTimer: ReturnType<typeof setTimeout> | null = null;
const loopAsked = new Set<string>();
let clock: ReturnType<typeof setInterval> | null = null;
let tick = 0;
let active = false;

export function placeItems(): FootItem[] {
  let items = inPlace([...store.items.values()], ui.place, store.data);
  if (ui.query.trim()) items = items.filter((i) => matches(i, ui.query));
  if (ui.place.k === 'fav' || ui.place.k === 'coll') return items;
  return sortItems(items, store.data.ui.sort);
}

function samePlace(a: Place, b: Place): boolean {
  return a.k === b.k && ('id' in a ? a.id : '') === ('id' in b ? b.id : '');
}

// ---- requests for previews ----

function wantPrepare(it: FootItem): void {
  if (it.poster || it.err || it.still && it.ready) return;
  if (!prepare.want(it.id, Date.now())) return;
  if (!prepareTimer) {
    prepareTimer = setTimeout(() => {
      prepareTimer = null;
      const ids = prepare.take(Date.now());
      if (ids.length) footagePrepare(ids, true).catch(() => {});
    }, PREPARE_WAIT_MS);
  }
}

function wantLoop(it: FootItem): void {
  if (it.still || !it.ready || it.loop || loopAsked.has(it.id)) return;
  loopWanted.push(it.id);
  if (!loopTimer) {
    loopTimer = setTimeout(() => {
      loopTimer = null;
      const ids = lastDistinct(loopWanted);
      loopWanted = [];
      ids.forEach((id) => loopAsked.add(id));
      if (ids.length) footageLoop(ids).catch(() => {});
    }, LOOP_WAIT_MS);
  }
}

function observe(tile: HTMLElement): void {
  if (!observer) {
    observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const id = (e.target as HTMLElement).dataset.id!;
        const it = store.items.get(id);
        if (e.isIntersecting) {
          ui.visible.add(id);
          if (it) {
            wantPrepare(it);
            if (store.data.ui.loop) wantLoop(it);
          }
        } else {
          ui.visible.delete(id);
          if (it) paintLoop(e.target as HTMLElement, it, null);
        }
      }
      syncClock();
    }, { root: list, rootMargin: '300px' });
  }
  observer.observe(tile);
}

// ---- the loop clock ----

function playing(): string[] {
  const out: string[] = [];
  if (ui.hovered) out.push(ui.hovered);
  if (store.data.ui.loop && store.data.ui.autoplay) for (const id of ui.visible) if (id !== ui.hovered) out.push(id);
  return out.filter((id) => {
    const it = store.items.get(id);
    return !!it && !it.still && (!!it.loop || (!!it.sprite && it.frames > 0));
  });
}

function syncClock(): void {
  const want = active && !document.hidden && playing().length > 0;
  if (want && !clock) {
    clock = setInterval(() => {
      tick++;
      for (const id of playing()) {
        const t = tiles.get(id);
        const it = store.items.get(id);
        if (t && it) paintLoop(t, it, tick);
      }
    }, 1000 / TICKS_PER_SECOND);
  } else if (!want && clock) {
    clearInterval(clock);
    clock = null;
  }
}

// ---- building ----

function onFav(it: FootItem): void {
  const on = toggleFav(store.data, it.id);
  dataChanged();
  usage('footage_fav', on ? 'on' : 'off');
}

function tileFor(it: FootItem): HTMLElement {
  const t = buildTile(it, {
    fav: store.data.fav.includes(it.id),
    onOpen: (x) => openViewer(x),
    onFav,
    onPointerDown: (x, e) => startItemDrag(x, e),
  });
  t.addEventListener('click', (e) => { if (!(e.target as HTMLElement).closest('.ft-fav')) openViewer(it); });
  t.addEventListener('mouseenter', () => {
    ui.hovered = it.id;
    const cur = store.items.get(it.id);
    if (cur) wantLoop(cur);
    syncClock();
  });
  t.addEventListener('mouseleave', () => {
    if (ui.hovered === it.id) ui.hovered = null;
    const cur = store.items.get(it.id);
    if (cur && !(store.data.ui.loop && store.data.ui.autoplay && ui.visible.has(it.id))) paintLoop(t, cur, null);
    syncClock();
  });
  if (store.data.ui.view === 'list') {
    t.append(h('div', { class: 'ft-row-meta' },
      h('span', {}, it.dir || '—'),
      h('span', {}, it.ext.toUpperCase()),
      h('span', {}, it.still ? '' : formatDur(it.dur)),
      h('span', {}, formatSize(it.size))));
  }
  paintProgress(t, store.progress.get(it.id));
  tiles.set(it.id, t);
  observe(t);
  return t;
}

function renderList(): void {
  observer?.disconnect();
  tiles = new Map();
  ui.visible.clear();
  clear(list);
  const u = store.data.ui;
  list.className = `ft-list is-${u.view} bg-${u.bg}`;
  list.style.setProperty('--tile', `${u.view === 'mosaic' ? u.msize : u.size}px`);
  const items = placeItems();
  // A number alone says nothing: it names what it counts.
  countEl.textContent = items.length ? `${items.length} ${plural(items.length, ['файл', 'файла', 'файлов'])}` : '';
  if (!store.loaded) {
    list.append(h('div', { class: 'ft-empty muted' }, 'Загружаю…'));
    return;
  }
  if (!items.length) {
    list.append(emptyState());
    return;
  }
  const shown = items.slice(0, ui.shown);
  if (u.view === 'mosaic') {
    for (const g of mosaicGroups(shown, new Date().getTimezoneOffset())) {
      list.append(h('div', { class: 'ft-day' }, dayLabel(g.day)));
      const grid = h('div', { class: 'ft-grid' });
      for (const it of g.items) grid.append(tileFor(it));
      list.append(grid);
    }
  } else {
    const grid = h('div', { class: 'ft-grid' });
    for (const it of shown) grid.append(tileFor(it));
    list.append(grid);
  }
  if (items.length > ui.shown) {
    const more = h('button', { class: 'btn ft-more', type: 'button', onclick: () => { ui.shown += PAGE; renderList(); } },
      `Показать ещё ${Math.min(PAGE, items.length - ui.shown)}`);
    list.append(more);
  }
  syncClock();
}

function dayLabel(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const months = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
  return `${d} ${months[m - 1] ?? ''} ${y}`;
}

function emptyState(): HTMLElement {
  const noSources = !(store.state?.sources?.length);
  if (ui.query.trim()) return h('div', { class: 'ft-empty muted' }, 'Ничего не нашлось');
  if (ui.place.k === 'fav') return h('div', { class: 'ft-empty muted' }, 'Отметьте звёздочкой футажи, к которым возвращаетесь');
  if (ui.place.k === 'coll') return h('div', { class: 'ft-empty muted' }, 'Перетащите сюда футажи из библиотеки');
  if (!noSources) return h('div', { class: 'ft-empty muted' }, store.state?.scanning ? 'Ищу футажи в папках…' : 'В папках нет видео и картинок');
  return h('div', { class: 'empty' },
    h('div', { class: 'empty-art' }, icon('footage', 'ic empty-ic')),
    h('h2', {}, 'Футажи под рукой'),
    h('p', {}, 'Добавьте папки с футажами: Studio подготовит превью, и их можно будет листать и перетаскивать в проект.'),
    h('div', { class: 'ft-empty-btns' },
      h('button', { class: 'btn btn-accent', type: 'button', onclick: () => void addFolder() }, 'Добавить папку'),
      h('button', { class: 'btn', type: 'button', onclick: () => openFind() }, 'Найти на компьютере')));
}

async function addFolder(): Promise<void> {
  const path = await openFolderDialog().catch(() => null);
  if (!path) return;
  try {
    mergeState(await lib.footageAddSource(path));
    notify('success', 'Папка добавлена');
    usage('footage_add_source');
  } catch (e) {
    notify('error', failText('Не получилось', e));
  }
}

function placeBtn(label: string, place: Place, n: number | string, extra?: HTMLElement | null, iconName = 'folder'): HTMLElement {
  const b = h('button', {
    class: 'ft-place' + (samePlace(place, ui.place) ? ' active' : ''), type: 'button',
    'data-place': place.k + ('id' in place ? ':' + place.id : ''),
    onclick: () => {
      ui.place = place;
      ui.shown = PAGE;
      store.data.ui.src = place.k === 'dir' ? place.id : place.k === 'inbox' ? 'inbox' : 'all';
      dataChanged();
      renderSide();
      renderList();
    },
  }, icon(iconName), h('span', { class: 'ft-place-name' }, label), h('span', { class: 'ft-place-n' }, String(n)));
  return extra ? h('div', { class: 'ft-place-row' }, b, extra) : b;
}

function renderSide(): void {
  clear(side);
  const all = [...store.items.values()].filter((i) => i.source !== 'inbox');
  side.append(h('div', { class: 'ft-side-title' }, 'Библиотека'),
    placeBtn('Все футажи', { k: 'all' }, all.length, null, 'footage'),
    placeBtn('Избранное', { k: 'fav' }, store.data.fav.filter((id) => store.items.has(id)).length, null, 'star'));

  side.append(h('div', { class: 'ft-side-title' }, 'Подборки',
    h('button', { class: 'icon-btn ft-side-add', type: 'button', title: 'Новая подборка', 'aria-label': 'Новая подборка', onclick: () => newCollection() }, '+')));
  for (const c of store.data.collections) {
    const del = h('button', {
      class: 'icon-btn ft-side-x', type: 'button', title: 'Удалить подборку', 'aria-label': 'Удалить подборку',
      onclick: async () => {
        if (!(await confirmDialog(`Удалить подборку «${c.name}»?`, 'Футажи останутся в библиотеке.'))) return;
        store.data.collections = store.data.collections.filter((x) => x.id !== c.id);
        if (ui.place.k === 'coll' && ui.place.id === c.id) ui.place = { k: 'all' };
        dataChanged();
        renderSide();
        renderList();
      },
    }, icon('close'));
    const row = placeBtn(c.name, { k: 'coll', id: c.id }, c.items.filter((id) => store.items.has(id)).length, del, 'box');
    row.dataset.coll = c.id;
    side.append(row);
  }
  if (!store.data.collections.length) side.append(h('div', { class: 'ft-side-hint muted' }, 'Перетащите футаж сюда, чтобы собрать подборку'));

  side.append(h('div', { class: 'ft-side-title' }, 'Источники',
    h('button', { class: 'icon-btn ft-side-add', type: 'button', title: 'Добавить папку', 'aria-label': 'Добавить папку', onclick: () => void addFolder() }, '+')));
  for (const s of store.state?.sources ?? []) {
    const menu = h('div', { class: 'ft-src-tools' },
      h('button', { class: 'icon-btn', type: 'button', title: 'Выбрать, что брать…', 'aria-label': 'Выбрать, что брать…', onclick: () => openGallery({ path: s.path, name: s.name, source: true }) }, icon('check')),
      h('button', {
        class: 'icon-btn', type: 'button', title: 'Убрать', 'aria-label': 'Убрать',
        onclick: async () => {
          if (!(await confirmDialog(`Убрать «${s.name}» из Footage?`, 'Файлы на диске останутся на месте.', 'Убрать'))) return;
          try {
            mergeState(await lib.footageRemoveSource(s.path));
            if (ui.place.k === 'dir' && ui.place.id === s.path) ui.place = { k: 'all' };
            renderSide();
            renderList();
          } catch (e) { notify('error', failText('Не получилось', e)); }
        },
      }, icon('close')));
    const row = placeBtn(s.name, { k: 'dir', id: s.path }, s.scanning ? '…' : s.n, menu);
    row.title = s.path;
    if (s.offline) {
      // The drive is unplugged or the folder can't be read: its footage stays.
      row.classList.add('is-offline');
      row.title = `${s.path}\nПапка недоступна: диск отключён или нет прав на чтение. Футажи и превью сохранены.`;
      row.querySelector('.ft-place-name')?.after(h('span', { class: 'ft-offline' }, 'недоступна'));
    } else if (s.offline_dirs?.length) {
      // A drive inside the source is unplugged: its footage stays.
      row.title = `${s.path}\nОтключены диски: ${s.offline_dirs.join(', ')}. Их футажи и превью сохранены.`;
      row.querySelector('.ft-place-name')?.after(h('span', { class: 'ft-offline' }, 'диск отключён'));
    }
    side.append(row);
  }
  side.append(h('div', { class: 'ft-side-actions' },
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void addFolder() }, icon('folder'), 'Добавить папку'),
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => openFind() }, icon('search'), 'Найти на компьютере')));
}

function newCollection(): void {
  const n = store.data.collections.length + 1;
  const c = { id: `c${Date.now().toString(36)}`, name: n === 1 ? DEFAULT_COLLECTION : `${DEFAULT_COLLECTION} ${n}`, items: [] as string[] };
  store.data.collections.push(c);
  dataChanged();
  renderSide();
}

// The running preview jobs: one by name and share, more by count.
function progressLine(): string {
  const jobs = [...store.progress.entries()];
  if (jobs.length === 1) {
    const [id, share] = jobs[0];
    return `Готовлю превью «${store.items.get(id)?.name ?? id}» — ${Math.round(share * 100)}%`;
  }
  const mean = jobs.reduce((a, [, v]) => a + v, 0) / jobs.length;
  return `Готовлю превью: ${jobs.length} ${plural(jobs.length, ['файл', 'файла', 'файлов'])}, в среднем ${Math.round(mean * 100)}%`;
}

// The back end's notice is told once per page.
let noticeShown = '';

function renderStatus(): void {
  const s = store.state;
  clear(statusEl);
  if (!s) return;
  if (!s.available) statusEl.append(h('span', { class: 'ft-status-warn' }, 'Превью недоступны — нужен движок Studio (Настройки → Модули)'));
  else if (s.prep && s.prep.total > 0 && s.prep.done < s.prep.total) statusEl.append(h('span', {}, `Готовлю превью ${s.prep.done} из ${s.prep.total}`));
  else if (store.progress.size) statusEl.append(h('span', { class: 'ft-status-prog' }, progressLine()));
  const offline = offlineLine(s.sources ?? []);
  if (offline) statusEl.append(h('span', { class: 'ft-status-warn' }, offline));
  if (s.notice && s.notice !== noticeShown) {
    noticeShown = s.notice;
    notify('error', s.notice);
  }
  else if (s.scanning) statusEl.append(h('span', {}, 'Ищу футажи в папках…'));
}

function seg<T extends string>(values: [T, string][], cur: T, pick: (v: T) => void): HTMLElement {
  return h('div', { class: 'seg ft-seg' }, ...values.map(([v, label]) => h('button', {
    type: 'button', class: v === cur ? 'on' : '', 'data-v': v, onclick: () => pick(v),
  }, label)));
}

let toolsEl: HTMLElement;

function renderTools(): void {
  clear(toolsEl);
  const u = store.data.ui;
  const search = h('input', { class: 'ft-search', type: 'search', placeholder: 'Поиск по футажам', value: ui.query, 'aria-label': 'Поиск по футажам' }) as HTMLInputElement;
  search.addEventListener('input', () => { ui.query = search.value; ui.shown = PAGE; renderList(); });
  const size = h('input', { type: 'range', min: 140, max: 420, step: 10, value: u.view === 'mosaic' ? u.msize : u.size, class: 'ft-size', 'aria-label': 'Размер' }) as HTMLInputElement;
  size.addEventListener('input', () => {
    const v = Number(size.value);
    if (store.data.ui.view === 'mosaic') store.data.ui.msize = v;
    else store.data.ui.size = v;
    list.style.setProperty('--tile', `${v}px`);
    dataChanged();
  });
  const sort = h('select', { class: 'ft-sort', 'aria-label': 'Порядок' },
    ...([['new', 'Сначала новые'], ['old', 'Сначала старые'], ['name', 'По имени'], ['size', 'По размеру'], ['dur', 'По длительности']] as [SortKey, string][])
      .map(([v, l]) => h('option', { value: v, selected: v === u.sort }, l))) as HTMLSelectElement;
  sort.addEventListener('change', () => { store.data.ui.sort = sort.value as SortKey; store.data.ui.sortSet = true; dataChanged(); renderList(); });
  const loopBtn = h('button', {
    class: 'btn btn-sm ft-loop-btn' + (u.loop ? ' on' : ''), type: 'button', title: 'Живые превью', 'aria-pressed': u.loop ? 'true' : 'false',
    onclick: () => { store.data.ui.loop = !store.data.ui.loop; dataChanged(); renderTools(); renderList(); },
  }, 'Живые превью');
  toolsEl.append(
    h('div', { class: 'search-box ft-search-box' }, icon('search'), search),
    seg<ViewKind>([['grid', 'Сетка'], ['list', 'Список'], ['mosaic', 'Мозаика']], u.view, (v) => {
      store.data.ui.view = v; dataChanged(); renderTools(); renderList();
    }),
    size, sort, loopBtn,
    h('button', { class: 'icon-btn ft-settings-btn', type: 'button', title: 'Настройки футажей', 'aria-label': 'Настройки футажей', onclick: () => openFootageSettings() }, icon('settings')));
}

export function mountLibrary(host: HTMLElement): void {
  side = h('nav', { class: 'ft-side', 'aria-label': 'Места' });
  toolsEl = h('div', { class: 'ft-tools' });
  countEl = h('span', { class: 'ft-count muted' });
  statusEl = h('div', { class: 'ft-status muted' });
  list = h('div', { class: 'ft-list' });
  root = h('div', { class: 'ft-lib' }, side, h('div', { class: 'ft-main' }, h('div', { class: 'ft-bar' }, toolsEl, countEl), statusEl, list));
  host.append(root);
  const src = store.data.ui.src;
  if (src && src !== 'all' && src !== 'inbox') {
    ui.place = (store.state?.sources ?? []).some((s) => s.path === src) ? { k: 'dir', id: src } : { k: 'all' };
  }
  renderTools();
  renderSide();
  renderStatus();
  renderList();
  watch((what, ids) => {
    if (what === 'state') { renderSide(); renderStatus(); if (!store.items.size) renderList(); return; }
    if (what === 'data') { renderSide(); return; }
    if (what === 'items') {
      updateTiles(ids ?? []);
      // An item in view that may be made now (its file is back) is asked
      // for again: it does not scroll into view a second time.
      for (const id of ids ?? []) {
        const it = store.items.get(id);
        if (it && ui.visible.has(id)) wantPrepare(it);
      }
    }
    if (what === 'progress') {
      for (const id of ids ?? []) {
        const t = tiles.get(id);
        if (t) paintProgress(t, store.progress.get(id));
      }
      renderStatus();
    }
  });
  document.addEventListener('visibilitychange', syncClock);
}

let rerender: ReturnType<typeof setTimeout> | null = null;

function updateTiles(ids: string[]): void {
  let missing = false;
  for (const id of ids) {
    const t = tiles.get(id);
    const it = store.items.get(id);
    if (t && it) {
      fillTile(t, it, store.data.fav.includes(id));
      if (ui.visible.has(id) && store.data.ui.loop) wantLoop(it);
    } else missing = true;
  }
  // New or removed items change the list itself; once a burst is over.
  if (missing && !rerender) {
    rerender = setTimeout(() => { rerender = null; renderList(); renderSide(); }, 400);
  }
}

export function libraryShown(): void {
  active = true;
  syncClock();
}

export function libraryHidden(): void {
  active = false;
  syncClock();
}

// The collection of the side panel under a point, for dragging.
export function collectionAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y) as HTMLElement | null;
  return el?.closest<HTMLElement>('[data-coll]')?.dataset.coll ?? null;
}

export function refreshLibrary(): void {
  renderSide();
  renderList();
}
