// The fonts screen: the catalogue with each family previewed in its own
// face (or its picture), places, occasions, tag filters, sort and preview
// modes, one-click install and removal, favourites and the family's details.
import '../styles/fonts_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/fonts';
import { openUrl } from '../commands/desktop';
import { notify, usage, confirmDialog } from './services';
import { openOverlay, type OverlayHandle } from './overlay';
import {
  cleanCatalog, visibleFamilies, filterChips, toggleFilter, viewOf, readPrefs, pushRecent, bumpOccasion, orderOccasions,
  sampleFor, previewKind, previewPicture, faceName, styleLabel, detailLinks, commercialText, factsParts, feelTags,
  similarFamilies, installable, plural, styleCount, installedNotice, installErrorText, removedNotice, DEFAULT_TEXT, PREF_KEYS,
  type Cleaned, type CatalogFamily, type FontsState, type Place, type Progress, type Prefs, type PreviewMode, type SortKey,
  type View,
} from '../lib/fonts_core';

const PAGE = 60;
// Occasions shown before "more"; the ones opened most often come first.
const OCCASIONS_SHOWN = 8;

const ui = {
  built: false,
  catalog: { families: [], occasions: [], tagNames: {} } as Cleaned,
  state: null as FontsState | null,
  place: { kind: 'all' } as Place,
  query: '',
  prefs: readPrefs(readStorage),
  allOccasions: false,
  shown: PAGE,
  progress: new Map<string, Progress>(),
  busy: new Set<string>(),
  previewed: new Map<string, string>(), // id -> CSS family once loaded
  failed: new Set<string>(),
  asked: new Set<string>(),
  detail: null as { fam: CatalogFamily; overlay: OverlayHandle; actions: HTMLElement; token: number } | null,
};
let detailToken = 0;

let root: HTMLElement;
let grid: HTMLElement;
let places: HTMLElement;
let occasionLine: HTMLElement;
let chipsRow: HTMLElement;
let countLabel: HTMLElement;
let observer: IntersectionObserver | null = null;

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function savePref<K extends keyof Prefs>(k: K, value: Prefs[K]): void {
  ui.prefs[k] = value;
  try { localStorage.setItem(PREF_KEYS[k], JSON.stringify(value)); } catch { /* storage full or off */ }
}

// Installs in progress, for the quiet update's busy check.
export function fontsBusy(): boolean {
  return ui.busy.size > 0;
}

function view(): View {
  const p = ui.prefs;
  return viewOf(ui.place, ui.query, { filters: p.filters, sup: p.sup, sort: p.sort, recent: p.recent });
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
function inSystem(id: string): boolean {
  return !!ui.state?.system.includes(id);
}

// ---- previews ----

async function loadFace(name: string, path: string): Promise<void> {
  const face = new FontFace(name, `url("${convertFileSrc(path)}")`);
  await face.load();
  document.fonts.add(face);
}

// The card asked for the face may have been redrawn while it loaded (another
// place or sort picked meanwhile): the family's card on the page now takes it.
async function preview(fam: CatalogFamily): Promise<void> {
  if (ui.asked.has(fam.id) || ui.failed.has(fam.id)) return;
  ui.asked.add(fam.id);
  try {
    const files = await cmd.fontsPreview(fam.id, false, true);
    const file = files[0];
    if (!file) throw new Error('none');
    const cssName = faceName(fam.id);
    await loadFace(cssName, file.path);
    ui.previewed.set(fam.id, cssName);
  } catch {
    ui.failed.add(fam.id); // not asked again; a picture stands in where there is one
  }
  renderCard(fam);
}

function watch(card: HTMLElement, fam: CatalogFamily): void {
  if (!('IntersectionObserver' in window)) {
    void preview(fam);
    return;
  }
  observer ??= new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      const el = e.target as HTMLElement;
      observer!.unobserve(el);
      const f = ui.catalog.families.find((x) => x.id === el.dataset.id);
      if (f) void preview(f);
    }
  }, { root: root.closest('.screen'), rootMargin: '200px' });
  observer.observe(card);
}

// The picture is white on transparent: as a mask it takes the ink of the
// background in use.
function pictureEl(fam: CatalogFamily, maxH: number): HTMLElement | null {
  const pic = previewPicture(fam);
  if (!pic) return null;
  const scale = Math.min(1, maxH / pic.h);
  const el = h('div', { class: 'font-pic', role: 'img', 'aria-label': fam.name, translate: 'no' });
  el.style.width = `${Math.round(pic.w * scale)}px`;
  el.style.height = `${Math.round(pic.h * scale)}px`;
  el.style.setProperty('--pic', `url("${pic.src}")`);
  return el;
}

function usesPicture(fam: CatalogFamily): boolean {
  const kind = previewKind(fam);
  return kind === 'picture' || (kind === 'face' && ui.failed.has(fam.id) && !!previewPicture(fam));
}

// ---- actions ----

async function install(fam: CatalogFamily): Promise<void> {
  if (ui.busy.has(fam.id)) return;
  ui.busy.add(fam.id);
  ui.progress.set(fam.id, { id: fam.id, done: 0, total: fam.files?.length ?? 0 });
  refresh(fam);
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
    refresh(fam);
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
  refresh(fam);
}

async function toggleFav(fam: CatalogFamily): Promise<void> {
  try {
    const favs = await cmd.fontsFav(fam.id, !isFav(fam.id));
    if (ui.state) ui.state.favs = favs;
  } catch { /* no data folder: nothing to keep */ }
  if (ui.place.kind === 'favs') renderGrid();
  else refresh(fam);
}

function link(url: string): void {
  openUrl(url).catch(() => notify('error', 'Не получилось открыть ссылку'));
}

// ---- drawing ----

function favButton(fam: CatalogFamily): HTMLElement {
  const on = isFav(fam.id);
  return h('button', {
    class: 'font-fav' + (on ? ' on' : ''), type: 'button', 'data-act': 'fav',
    title: on ? 'Убрать из избранного' : 'В избранное', 'aria-label': 'Избранное', 'aria-pressed': on ? 'true' : 'false',
    onclick: (e: Event) => { e.stopPropagation(); void toggleFav(fam); },
  }, icon('star'));
}

// Install, remove, progress or why there is nothing to press.
function actionEl(fam: CatalogFamily, big = false): HTMLElement {
  const prog = ui.progress.get(fam.id);
  const size = big ? '' : ' btn-sm';
  const stop = (f: () => void) => (e: Event) => { e.stopPropagation(); f(); };
  if (prog) return h('span', { class: 'font-progress', role: 'status' }, `Ставлю ${prog.done}/${prog.total}`);
  if (isMine(fam.id)) return h('button', { class: `btn btn-ghost${size}`, type: 'button', 'data-act': 'remove', onclick: stop(() => void remove(fam)) }, 'Удалить');
  if (inSystem(fam.id)) return h('span', { class: 'font-have' }, icon('check'), 'Уже в системе');
  if (!installable(fam)) {
    const page = detailLinks(fam).find((l) => l.kind === 'page');
    if (big && page) return h('button', { class: 'btn btn-accent', type: 'button', 'data-act': 'site', onclick: () => link(page.url) }, icon('globe'), 'Скачать на сайте автора');
    return h('span', { class: 'font-note' }, 'Скачивается на сайте автора');
  }
  return h('button', { class: `btn btn-accent${size}`, type: 'button', 'data-act': 'install', onclick: stop(() => void install(fam)) }, 'Установить');
}

function sampleEl(fam: CatalogFamily): HTMLElement {
  if (usesPicture(fam)) {
    const pic = pictureEl(fam, 56);
    if (pic) return h('div', { class: 'font-sample is-picture' }, pic);
  }
  const own = ui.previewed.get(fam.id);
  const cls = 'font-sample' + (own ? ' is-own' : '') + (ui.failed.has(fam.id) ? ' is-fallback' : '') + (ui.prefs.mode === 'name' ? ' is-name' : '');
  return h('div', { class: cls, translate: 'no', style: own ? `font-family: "${own}", system-ui` : null }, sampleFor(ui.prefs.mode, fam, ui.prefs.text));
}

function facts(fam: CatalogFamily): (Node | string)[] {
  return factsParts(fam).flatMap((p, i) => (i ? [' · ', h('span', {}, p)] : [h('span', {}, p)]));
}

function cardBody(fam: CatalogFamily): (Node | null)[] {
  const mine = isMine(fam.id) && !ui.progress.has(fam.id);
  return [
    h('div', { class: 'font-top' },
      h('button', { class: 'font-name', type: 'button', 'data-act': 'detail', title: 'Подробнее', translate: 'no', onclick: () => openDetail(fam) }, fam.name),
      favButton(fam)),
    sampleEl(fam),
    h('div', { class: 'font-foot' },
      h('span', { class: 'font-meta' }, ...facts(fam)),
      mine ? h('span', { class: 'font-have' }, icon('check'), 'Установлен') : null,
      actionEl(fam)),
  ];
}

function renderCard(fam: CatalogFamily): void {
  const card = grid?.querySelector<HTMLElement>(`.font-card[data-id="${CSS.escape(fam.id)}"]`);
  if (!card) return;
  clear(card);
  for (const n of cardBody(fam)) if (n) card.appendChild(n);
}

// A family changed: its card and, when open, its details.
function refresh(fam: CatalogFamily): void {
  renderCard(fam);
  if (ui.detail?.fam.id === fam.id) {
    clear(ui.detail.actions);
    ui.detail.actions.append(actionEl(fam, true), favButton(fam));
  }
}

function newCard(fam: CatalogFamily): HTMLElement {
  const card = h('article', { class: 'font-card', 'data-id': fam.id });
  card.addEventListener('click', (e) => {
    if ((e.target as HTMLElement).closest('button, a')) return;
    openDetail(fam);
  });
  for (const n of cardBody(fam)) if (n) card.appendChild(n);
  return card;
}

function emptyText(): string {
  const v = view();
  if (v.filters.tags.length || v.filters.cats.length || v.sup.cyr || v.sup.oneClick || v.sup.commercial) return 'Под эти фильтры ничего не подходит';
  if (ui.place.kind === 'favs') return 'Отмечайте шрифты звёздочкой — они соберутся здесь';
  if (ui.place.kind === 'recent') return 'Здесь появятся шрифты, которые вы открывали';
  return 'Ничего не нашлось';
}

function renderGrid(): void {
  clear(grid);
  grid.classList.toggle('is-light', ui.prefs.light);
  const list = visibleFamilies(ui.catalog, ui.state, view());
  countLabel.textContent = list.length ? `${list.length} ${plural(list.length, 'шрифт', 'шрифта', 'шрифтов')}` : '';
  renderChips();
  if (!list.length) {
    grid.appendChild(h('div', { class: 'font-empty' }, emptyText()));
    return;
  }
  for (const fam of list.slice(0, ui.shown)) {
    const card = newCard(fam);
    grid.appendChild(card);
    if (previewKind(fam) === 'face' && !ui.previewed.has(fam.id) && !ui.failed.has(fam.id)) watch(card, fam);
  }
  if (list.length > ui.shown)
    grid.appendChild(h('button', { class: 'btn btn-wide font-more', type: 'button', onclick: () => { ui.shown += PAGE; renderGrid(); } }, 'Показать ещё'));
}

function setPlace(p: Place): void {
  ui.place = p;
  ui.shown = PAGE;
  if (p.kind === 'occasion') {
    usage('fonts_occasion', p.id);
    savePref('occN', bumpOccasion(ui.prefs.occN, p.id));
  }
  renderPlaces();
  renderGrid();
}

function renderPlaces(): void {
  clear(places);
  // Occasion names come from the catalogue, in its language.
  const chip = (label: string, p: Place, extra = '') => {
    const active = JSON.stringify(p) === JSON.stringify(ui.place);
    return h('button', {
      class: 'font-place' + extra + (active ? ' active' : ''), type: 'button', role: 'tab', 'aria-selected': active ? 'true' : 'false',
      translate: p.kind === 'occasion' ? 'no' : null, onclick: () => setPlace(p),
    }, label);
  };
  places.append(chip('Все', { kind: 'all' }), chip('Установленные', { kind: 'installed' }), chip('Избранное', { kind: 'favs' }));
  if (ui.prefs.recent.length || ui.place.kind === 'recent') places.appendChild(chip('Недавние', { kind: 'recent' }));
  // The order is taken when the screen draws its places, not on each click,
  // so a chip does not jump away from under the mouse.
  const occ = orderOccasions(ui.catalog.occasions, ui.prefs.occN);
  const shown = ui.allOccasions ? occ : occ.slice(0, OCCASIONS_SHOWN);
  const current = ui.place.kind === 'occasion' ? (ui.place as { id: string }).id : '';
  if (current && !shown.some((o) => o.id === current)) {
    const o = occ.find((x) => x.id === current);
    if (o) shown.push(o);
  }
  if (occ.length) places.appendChild(h('span', { class: 'font-places-sep', 'aria-hidden': 'true' }));
  for (const o of shown) places.appendChild(chip(o.name, { kind: 'occasion', id: o.id }, ' is-occasion'));
  if (occ.length > OCCASIONS_SHOWN)
    places.appendChild(h('button', {
      class: 'link font-more-occ', type: 'button', onclick: () => { ui.allOccasions = !ui.allOccasions; renderPlaces(); },
    }, ui.allOccasions ? 'Меньше подборок' : `Ещё подборки (${occ.length - OCCASIONS_SHOWN})`));
  const o = current ? ui.catalog.occasions.find((x) => x.id === current) : undefined;
  occasionLine.textContent = o?.desc ?? '';
  occasionLine.hidden = !o?.desc;
}

function renderChips(): void {
  clear(chipsRow);
  // A tag named like a category or like one of the switches below would show
  // the same chip twice: the first one stays.
  const seen = new Set(['кириллица']);
  for (const c of filterChips(ui.catalog, ui.state, view())) {
    const name = c.label.trim().toLowerCase();
    if (seen.has(name) && !c.on) continue;
    seen.add(name);
    chipsRow.appendChild(h('button', {
      class: `font-chip font-chip-${c.kind}` + (c.on ? ' on' : ''), type: 'button', 'aria-pressed': c.on ? 'true' : 'false',
      'data-filter': `${c.kind}:${c.key}`,
      onclick: () => { savePref('filters', toggleFilter(ui.prefs.filters, c.kind, c.key)); ui.shown = PAGE; renderGrid(); },
    }, c.label, h('span', { class: 'font-chip-n' }, String(c.n))));
  }
  const sup = ui.prefs.sup;
  const toggle = (key: keyof typeof sup, label: string) => h('button', {
    class: 'font-chip font-chip-sup' + (sup[key] ? ' on' : ''), type: 'button', 'aria-pressed': sup[key] ? 'true' : 'false',
    'data-sup': key,
    onclick: () => { savePref('sup', { ...ui.prefs.sup, [key]: !sup[key] }); ui.shown = PAGE; renderGrid(); },
  }, label);
  chipsRow.append(h('span', { class: 'font-places-sep', 'aria-hidden': 'true' }),
    toggle('cyr', 'Кириллица'), toggle('oneClick', 'Ставится в один клик'), toggle('commercial', 'Для коммерции'));
  const f = ui.prefs.filters;
  if (f.tags.length || f.cats.length || sup.cyr || sup.oneClick || sup.commercial) {
    chipsRow.appendChild(h('button', {
      class: 'link font-reset', type: 'button', 'data-act': 'reset',
      onclick: () => {
        savePref('filters', { tags: [], cats: [] });
        savePref('sup', { cyr: false, oneClick: false, commercial: false });
        renderGrid();
      },
    }, 'Сбросить'));
  }
}

// ---- the family's details ----

function openDetail(fam: CatalogFamily): void {
  ui.detail?.overlay.close();
  usage('fonts_detail', fam.id);
  savePref('recent', pushRecent(ui.prefs.recent, fam.id));
  if (ui.place.kind !== 'recent') renderPlaces();
  const token = ++detailToken;
  const actions = h('div', { class: 'font-detail-actions' }, actionEl(fam, true), favButton(fam));
  const styles = h('div', { class: 'font-styles' + (ui.prefs.light ? ' is-light' : '') });
  const body = h('div', { class: 'font-detail-body' },
    h('div', { class: 'font-detail-head' },
      h('h2', { class: 'font-detail-name', translate: 'no', style: ui.previewed.has(fam.id) ? `font-family: "${ui.previewed.get(fam.id)}", system-ui` : null }, fam.name),
      h('div', { class: 'font-detail-by muted' }, fam.designer ? h('span', { translate: 'no' }, fam.designer) : null, fam.designer ? ' · ' : null, ...facts(fam))),
    actions,
    fam.note ? h('p', { class: 'font-detail-note', translate: 'no' }, fam.note) : null,
    styles,
    licenceBlock(fam),
    tagsBlock(fam),
    similarBlock(fam));
  const overlay = openOverlay(body, { cls: 'font-detail', label: fam.name, onClose: () => { if (ui.detail?.token === token) ui.detail = null; } });
  ui.detail = { fam, overlay, actions, token };
  void fillStyles(fam, styles, token);
}

async function fillStyles(fam: CatalogFamily, box: HTMLElement, token: number): Promise<void> {
  if (previewKind(fam) !== 'face') {
    const pic = pictureEl(fam, 90);
    box.appendChild(pic ? h('div', { class: 'font-style-pic' }, pic) : h('p', { class: 'muted' }, 'Превью этого шрифта нет — посмотрите его на сайте автора'));
    return;
  }
  const wait = h('p', { class: 'muted font-styles-wait' }, h('span', { class: 'spinner' }), 'Загружаю начертания…');
  box.appendChild(wait);
  try {
    const files = await cmd.fontsPreview(fam.id, true, false);
    const rows = await Promise.all(files.map(async (f, i) => {
      const name = faceName(fam.id, i);
      try {
        await loadFace(name, f.path);
        return { f, name };
      } catch {
        return null;
      }
    }));
    if (ui.detail?.token !== token) return;
    wait.remove();
    const good = rows.filter((r): r is NonNullable<typeof r> => !!r);
    if (!good.length) throw new Error('none');
    for (const { f, name } of good) {
      const sample = h('div', { class: 'font-style-sample', translate: 'no', style: `font-family: "${name}", system-ui` }, sampleFor(ui.prefs.mode === 'name' ? 'text' : ui.prefs.mode, fam, ui.prefs.text));
      box.appendChild(h('div', { class: 'font-style-row' }, h('div', { class: 'font-style-label' }, styleLabel(f)), sample));
    }
  } catch {
    if (ui.detail?.token !== token) return;
    wait.remove();
    // A font already in the system shows its styles from there: the
    // catalogue's previews are not needed to see it.
    if (inSystem(fam.id) && await systemStyles(fam, box, token)) return;
    if (ui.detail?.token !== token) return;
    box.appendChild(h('p', { class: 'muted font-styles-err' }, inSystem(fam.id)
      ? 'Превью начертаний сейчас не показать — сам шрифт уже стоит в системе'
      : 'Не получилось загрузить начертания — проверьте интернет'));
  }
}

const STYLE_WEIGHTS: [RegExp, number][] = [
  [/thin|hairline/i, 100], [/extra ?light|ultra ?light/i, 200], [/light/i, 300], [/medium/i, 500],
  [/semi ?bold|demi ?bold/i, 600], [/extra ?bold|ultra ?bold/i, 800], [/black|heavy/i, 900], [/bold/i, 700],
];

async function systemStyles(fam: CatalogFamily, box: HTMLElement, token: number): Promise<boolean> {
  const styles = await cmd.getFontStyles(fam.name).catch(() => [] as string[]);
  if (ui.detail?.token !== token || !styles.length) return false;
  // The card counts the catalogue's styles; where the installed font has
  // another number, the note gives both, so the two counts never disagree unsaid.
  const listed = styleCount(fam);
  box.appendChild(h('p', { class: 'muted font-styles-note' }, listed && listed !== styles.length
    ? `Начертания из шрифта, установленного в системе: ${styles.length} (в каталоге — ${listed})`
    : 'Начертания из шрифта, установленного в системе'));
  for (const style of styles) {
    const weight = STYLE_WEIGHTS.find(([re]) => re.test(style))?.[1] ?? 400;
    const italic = /italic|oblique/i.test(style) ? 'italic' : 'normal';
    const sample = h('div', { class: 'font-style-sample', translate: 'no', style: `font-family: "${fam.name.replace(/["\\]/g, '')}", system-ui; font-weight: ${weight}; font-style: ${italic}` },
      sampleFor(ui.prefs.mode === 'name' ? 'text' : ui.prefs.mode, fam, ui.prefs.text));
    box.appendChild(h('div', { class: 'font-style-row' }, h('div', { class: 'font-style-label', translate: 'no' }, style), sample));
  }
  return true;
}

function licenceBlock(fam: CatalogFamily): HTMLElement {
  const links = detailLinks(fam);
  const terms = commercialText(fam);
  return h('section', { class: 'font-detail-sec font-licence' },
    h('h3', {}, 'Лицензия'),
    fam.license ? h('div', { class: 'font-licence-name', translate: 'no' }, fam.license) : h('div', { class: 'font-licence-name' }, 'Не указана'),
    fam.license_note ? h('p', { translate: 'no' }, fam.license_note) : null,
    terms ? h('p', { class: 'font-terms' + (fam.commercial === 'yes' ? ' ok' : '') }, terms) : null,
    fam.needs_signup ? h('p', { class: 'muted' }, 'Сайт попросит завести аккаунт перед скачиванием') : null,
    fam.attribution ? h('p', { class: 'muted', translate: 'no' }, fam.attribution) : null,
    links.length ? h('div', { class: 'font-links' }, ...links.map((l) => h('button', {
      class: 'link', type: 'button', 'data-link': l.kind, title: l.url, onclick: () => link(l.url),
    }, l.label))) : null);
}

function tagsBlock(fam: CatalogFamily): HTMLElement | null {
  const tags = feelTags(fam, ui.catalog.tagNames);
  if (!tags.length) return null;
  return h('section', { class: 'font-detail-sec' },
    h('h3', {}, 'Характер'),
    h('div', { class: 'font-feel' }, ...tags.map((t) => h('button', {
      class: 'font-chip', type: 'button', title: 'Показать похожие по этой метке',
      onclick: () => {
        ui.detail?.overlay.close();
        savePref('filters', { tags: [t.key], cats: [] });
        setPlace({ kind: 'all' });
      },
    }, t.label, t.n ? h('span', { class: 'font-feel-bar', style: `--n: ${Math.min(100, t.n)}%` }) : null))));
}

function similarBlock(fam: CatalogFamily): HTMLElement | null {
  const list = similarFamilies(ui.catalog, fam).slice(0, 8);
  if (!list.length) return null;
  return h('section', { class: 'font-detail-sec' },
    h('h3', {}, 'Похожие'),
    h('div', { class: 'font-similar' }, ...list.map((f) => h('button', {
      class: 'font-similar-item', type: 'button', 'data-id': f.id, translate: 'no', onclick: () => openDetail(f),
      style: ui.previewed.has(f.id) ? `font-family: "${ui.previewed.get(f.id)}", system-ui` : null,
    }, f.name))));
}

// ---- the screen ----

function seg<T extends string>(label: string, items: [T, string][], current: () => T, set: (v: T) => void): HTMLElement {
  const box = h('div', { class: 'seg font-seg', role: 'group', 'aria-label': label });
  const draw = () => {
    clear(box);
    for (const [v, text] of items) {
      box.appendChild(h('button', {
        type: 'button', class: current() === v ? 'on' : '', 'aria-pressed': current() === v ? 'true' : 'false', 'data-mode': v,
        onclick: () => { set(v); draw(); },
      }, text));
    }
  };
  draw();
  return box;
}

function build(screen: HTMLElement): void {
  clear(screen);
  places = h('div', { class: 'font-places', role: 'tablist' });
  occasionLine = h('p', { class: 'font-occasion-desc muted', translate: 'no', hidden: true });
  chipsRow = h('div', { class: 'font-chips' });
  countLabel = h('span', { class: 'font-count muted' });
  grid = h('div', { class: 'font-grid' });
  const search = h('input', { type: 'search', placeholder: 'Найти шрифт', 'aria-label': 'Найти шрифт' });
  search.addEventListener('input', () => { ui.query = search.value; ui.shown = PAGE; renderGrid(); });
  const sampleInput = h('input', { type: 'text', placeholder: 'Свой текст для превью', 'aria-label': 'Текст превью', value: ui.prefs.text === DEFAULT_TEXT ? '' : ui.prefs.text });
  sampleInput.addEventListener('input', () => {
    savePref('text', sampleInput.value.trim() ? sampleInput.value : DEFAULT_TEXT);
    if (ui.prefs.mode !== 'text') return;
    grid.querySelectorAll('.font-sample:not(.is-picture)').forEach((s) => (s.textContent = ui.prefs.text));
  });
  const modes = seg<PreviewMode>('Что показывать', [['text', 'Текст'], ['name', 'Название'], ['abc', 'Алфавит']],
    () => ui.prefs.mode, (v) => { savePref('mode', v); renderGrid(); });
  const sort = h('select', { class: 'font-sort', 'aria-label': 'Порядок' },
    h('option', { value: 'popular' }, 'Сначала популярные'),
    h('option', { value: 'name' }, 'По алфавиту'),
    h('option', { value: 'styles' }, 'Больше начертаний'));
  sort.value = ui.prefs.sort;
  sort.addEventListener('change', () => { savePref('sort', sort.value as SortKey); renderGrid(); });
  const light = h('button', {
    class: 'btn btn-sm btn-ghost font-light' + (ui.prefs.light ? ' on' : ''), type: 'button', 'aria-pressed': ui.prefs.light ? 'true' : 'false',
    title: 'Светлый фон превью', 'data-act': 'light',
  }, icon('sun'), 'Светлый фон');
  light.addEventListener('click', () => {
    savePref('light', !ui.prefs.light);
    light.classList.toggle('on', ui.prefs.light);
    light.setAttribute('aria-pressed', ui.prefs.light ? 'true' : 'false');
    grid.classList.toggle('is-light', ui.prefs.light);
  });
  root = h('div', { class: 'fonts-screen' },
    h('div', { class: 'screen-head' }, h('h1', {}, 'Шрифты'),
      h('div', { class: 'font-tools' },
        h('label', { class: 'search-box' }, icon('search'), search),
        h('label', { class: 'search-box font-text' }, icon('fonts'), sampleInput))),
    places, occasionLine,
    h('div', { class: 'font-bar' }, modes, sort, light, countLabel),
    chipsRow, grid);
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
    if (fam) refresh(fam);
  });
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'fonts') return;
    const screen = document.getElementById('screen-fonts');
    if (screen) void open(screen);
  });
}
