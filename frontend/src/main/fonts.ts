// The fonts screen: the catalogue with each family previewed in its own
// face, places and search, one-click install and removal, favourites.
import '../styles/fonts_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/fonts';
import { notify, usage, confirmDialog } from './services';
import {
  cleanCatalog, visibleFamilies, installedNotice, installErrorText, removedNotice, CATEGORY_NAMES,
  type Cleaned, type CatalogFamily, type FontsState, type Place, type Progress,
} from '../lib/fonts_core';

const DEFAULT_TEXT = 'Съешь же ещё этих мягких французских булок';
const PAGE = 60;

const ui = {
  built: false,
  catalog: { families: [], occasions: [], tagNames: {} } as Cleaned,
  state: null as FontsState | null,
  place: { kind: 'all' } as Place,
  query: '',
  text: readText(),
  shown: PAGE,
  progress: new Map<string, Progress>(),
  busy: new Set<string>(),
  previewed: new Map<string, string>(), // id -> CSS family once loaded
  failed: new Set<string>(),
  asked: new Set<string>(),
};

let root: HTMLElement;
let grid: HTMLElement;
let places: HTMLElement;
let observer: IntersectionObserver | null = null;

function readText(): string {
  try {
    const v = JSON.parse(localStorage.getItem('fonts_text') ?? 'null');
    return typeof v === 'string' && v.trim() ? v : DEFAULT_TEXT;
  } catch {
    return DEFAULT_TEXT;
  }
}

// Installs in progress, for the quiet update's busy check.
export function fontsBusy(): boolean {
  return ui.busy.size > 0;
}

async function loadCatalog(): Promise<void> {
  try {
    ui.catalog = cleanCatalog(await cmd.fontsCatalog());
  } catch {
    ui.catalog = cleanCatalog(null);
  }
}

async function loadState(): Promise<void> {
  try {
    ui.state = await cmd.fontsState();
  } catch { /* keep the last state */ }
}

function isFav(id: string): boolean {
  return !!ui.state?.favs.includes(id);
}
function isMine(id: string): boolean {
  return !!ui.state?.installed[id];
}

// ---- previews ----

async function preview(fam: CatalogFamily, card: HTMLElement): Promise<void> {
  if (ui.asked.has(fam.id) || ui.failed.has(fam.id)) return;
  ui.asked.add(fam.id);
  try {
    const files = await cmd.fontsPreview(fam.id, false, true);
    const file = files[0];
    if (!file) throw new Error('none');
    const cssName = `cvf-${fam.id}`;
    const face = new FontFace(cssName, `url("${convertFileSrc(file.path)}")`);
    await face.load();
    document.fonts.add(face);
    ui.previewed.set(fam.id, cssName);
    const sample = card.querySelector<HTMLElement>('.font-sample');
    if (sample) {
      sample.style.fontFamily = `"${cssName}", system-ui`;
      sample.classList.add('is-own');
    }
  } catch {
    ui.failed.add(fam.id); // not asked again
    card.querySelector('.font-sample')?.classList.add('is-fallback');
  }
}

function watch(card: HTMLElement, fam: CatalogFamily): void {
  if (!('IntersectionObserver' in window)) {
    void preview(fam, card);
    return;
  }
  observer ??= new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      const el = e.target as HTMLElement;
      observer!.unobserve(el);
      const f = ui.catalog.families.find((x) => x.id === el.dataset.id);
      if (f) void preview(f, el);
    }
  }, { root: root.closest('.screen'), rootMargin: '200px' });
  observer.observe(card);
}

// ---- actions ----

async function install(fam: CatalogFamily): Promise<void> {
  if (ui.busy.has(fam.id)) return;
  ui.busy.add(fam.id);
  ui.progress.set(fam.id, { id: fam.id, done: 0, total: fam.files?.length ?? 0 });
  renderCard(fam);
  try {
    const r = await cmd.fontsInstall(fam.id);
    usage('fonts_install', fam.id);
    notify('success', installedNotice(fam.name, r));
  } catch (e) {
    usage('fonts_install_error', String(e).slice(0, 24));
    notify('error', installErrorText(e));
  } finally {
    ui.busy.delete(fam.id);
    ui.progress.delete(fam.id);
    await loadState();
    renderCard(fam);
  }
}

async function remove(fam: CatalogFamily): Promise<void> {
  const ok = await confirmDialog('Удалить шрифт?', `«${fam.name}» уйдёт из системы и из DaVinci. Ролики, где он уже стоит, покажут другой шрифт.`);
  if (!ok) return;
  try {
    const r = await cmd.fontsRemove(fam.id);
    notify('success', removedNotice(fam.name, r));
  } catch {
    notify('error', 'Не получилось удалить шрифт — попробуйте ещё раз');
  }
  await loadState();
  renderCard(fam);
}

async function toggleFav(fam: CatalogFamily): Promise<void> {
  try {
    const favs = await cmd.fontsFav(fam.id, !isFav(fam.id));
    if (ui.state) ui.state.favs = favs;
  } catch { /* no data folder: nothing to keep */ }
  if (ui.place.kind === 'favs') renderGrid();
  else renderCard(fam);
}

// ---- drawing ----

function cardBody(fam: CatalogFamily): (Node | null)[] {
  const own = ui.previewed.get(fam.id);
  const prog = ui.progress.get(fam.id);
  const mine = isMine(fam.id);
  const system = !!ui.state?.system.includes(fam.id);
  const sample = h('div', { class: 'font-sample' + (own ? ' is-own' : ''), style: own ? `font-family: "${own}", system-ui` : null }, ui.text);
  let action: HTMLElement;
  if (prog) {
    action = h('span', { class: 'font-progress', role: 'status' }, `Ставлю ${prog.done}/${prog.total}`);
  } else if (mine) {
    action = h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'remove', onclick: () => void remove(fam) }, 'Удалить');
  } else if (system) {
    action = h('span', { class: 'font-have' }, icon('check'), 'Уже в системе');
  } else if (fam.install === false) {
    action = h('span', { class: 'font-note' }, 'Скачивается на сайте автора');
  } else {
    action = h('button', { class: 'btn btn-sm btn-accent', type: 'button', 'data-act': 'install', onclick: () => void install(fam) }, 'Установить');
  }
  const styles = fam.files?.length ?? 0;
  return [
    h('div', { class: 'font-top' },
      h('div', { class: 'font-name' }, fam.name),
      h('button', {
        class: 'font-fav' + (isFav(fam.id) ? ' on' : ''), type: 'button', 'data-act': 'fav',
        title: isFav(fam.id) ? 'Убрать из избранного' : 'В избранное', 'aria-label': 'Избранное', 'aria-pressed': isFav(fam.id) ? 'true' : 'false',
        onclick: () => void toggleFav(fam),
      }, icon('star'))),
    sample,
    h('div', { class: 'font-foot' },
      h('span', { class: 'font-meta' },
        [CATEGORY_NAMES[fam.category ?? ''] ?? '', fam.cyrillic ? 'кириллица' : '', styles ? `${styles} начерт.` : ''].filter(Boolean).join(' · ')),
      mine && !prog ? h('span', { class: 'font-have' }, icon('check'), 'Установлен') : null,
      action),
  ];
}

function renderCard(fam: CatalogFamily): void {
  const card = grid?.querySelector<HTMLElement>(`.font-card[data-id="${CSS.escape(fam.id)}"]`);
  if (!card) return;
  clear(card);
  for (const n of cardBody(fam)) if (n) card.appendChild(n);
}

function renderGrid(): void {
  clear(grid);
  const list = visibleFamilies(ui.catalog, ui.state, ui.place, ui.query);
  if (!list.length) {
    grid.appendChild(h('div', { class: 'font-empty' },
      ui.place.kind === 'favs' ? 'Отмечайте шрифты звёздочкой — они соберутся здесь' : 'Ничего не нашлось'));
    return;
  }
  for (const fam of list.slice(0, ui.shown)) {
    const card = h('article', { class: 'font-card', 'data-id': fam.id });
    for (const n of cardBody(fam)) if (n) card.appendChild(n);
    grid.appendChild(card);
    if (!ui.previewed.has(fam.id)) watch(card, fam);
  }
  if (list.length > ui.shown)
    grid.appendChild(h('button', { class: 'btn btn-wide font-more', type: 'button', onclick: () => { ui.shown += PAGE; renderGrid(); } }, 'Показать ещё'));
}

function renderPlaces(): void {
  clear(places);
  const chip = (label: string, p: Place) => {
    const active = JSON.stringify(p) === JSON.stringify(ui.place);
    return h('button', {
      class: 'font-place' + (active ? ' active' : ''), type: 'button',
      onclick: () => {
        ui.place = p;
        ui.shown = PAGE;
        if (p.kind === 'occasion') usage('fonts_occasion', p.id);
        renderPlaces();
        renderGrid();
      },
    }, label);
  };
  places.append(chip('Все', { kind: 'all' }), chip('Установленные', { kind: 'installed' }), chip('Избранное', { kind: 'favs' }));
  for (const o of ui.catalog.occasions) places.appendChild(chip(o.name, { kind: 'occasion', id: o.id }));
}

function build(screen: HTMLElement): void {
  clear(screen);
  places = h('div', { class: 'font-places', role: 'tablist' });
  grid = h('div', { class: 'font-grid' });
  const search = h('input', { type: 'search', placeholder: 'Найти шрифт', 'aria-label': 'Найти шрифт' });
  search.addEventListener('input', () => { ui.query = search.value; ui.shown = PAGE; renderGrid(); });
  const sampleInput = h('input', { type: 'text', placeholder: 'Свой текст для превью', 'aria-label': 'Текст превью', value: ui.text === DEFAULT_TEXT ? '' : ui.text });
  sampleInput.addEventListener('input', () => {
    ui.text = sampleInput.value.trim() ? sampleInput.value : DEFAULT_TEXT;
    try { localStorage.setItem('fonts_text', JSON.stringify(ui.text)); } catch { /* ignore */ }
    grid.querySelectorAll('.font-sample').forEach((s) => (s.textContent = ui.text));
  });
  root = h('div', { class: 'fonts-screen' },
    h('div', { class: 'screen-head' }, h('h1', {}, 'Шрифты'),
      h('div', { class: 'font-tools' },
        h('label', { class: 'search-box' }, icon('search'), search),
        h('label', { class: 'search-box font-text' }, icon('fonts'), sampleInput))),
    places, grid);
  screen.appendChild(root);
}

async function open(screen: HTMLElement): Promise<void> {
  if (ui.built) return;
  ui.built = true;
  build(screen);
  usage('fonts_open');
  await Promise.all([loadCatalog(), loadState()]);
  renderPlaces();
  renderGrid();
  cmd.fontsCatalogRefresh().then(async (fresh) => {
    if (fresh !== true) return;
    await loadCatalog();
    renderPlaces();
    renderGrid();
  }).catch(() => {});
}

export function initFonts(): void {
  listen<Progress>('fonts-progress', ({ payload }) => {
    if (!payload || typeof payload.id !== 'string' || !ui.busy.has(payload.id)) return;
    if (!payload.end) ui.progress.set(payload.id, payload);
    const fam = ui.catalog.families.find((f) => f.id === payload.id);
    if (fam) renderCard(fam);
  });
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'fonts') return;
    const screen = document.getElementById('screen-fonts');
    if (screen) void open(screen);
  });
}
