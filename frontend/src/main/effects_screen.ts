// The effects and presets screens of the section "presets", which this
// build keeps hidden (its rail button carries the hiding class). Effects:
// the catalogue with switches, favourites, recent ones, code copy and apply
// onto the clip, and the panel of the Resolve plug-in's project. Presets:
// the user's own Fusion presets with folders, installation into DaVinci's
// templates and the cloud sync.
import '../styles/effects_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc } from '../ipc';
import { getSavedEmail } from '../commands/account';
import { getAiEnabled } from '../commands/settings';
import * as fx from '../commands/effects';
import {
  applyErrorText, categoriesOf, clampZoom, effectRows, filterEffects, presetFolders, presetRows, pushRecent, readList,
  ZOOM, type EffectRow, type Place, type PresetRow, type ZoomKind,
} from '../lib/effects_core';
import { confirmDialog, notify, usage } from './services';
import { plainError, rawText } from '../lib/error_text';

const KEYS = { favs: 'efx_favorites', recent: 'efx_recent', seen: 'seenNewEffects', sync: 'presets_cloud_sync' };
const PRESET_TYPES: [string, string][] = [['effects', 'Эффект'], ['generators', 'Генератор'], ['titles', 'Титр']];
const PAGES: [string, string][] = [['edit', 'Edit'], ['fusion', 'Fusion'], ['color', 'Color'], ['deliver', 'Deliver']];

function stored(key: string): string | null {
  try { return localStorage.getItem(key); } catch { return null; }
}
function store(key: string, value: unknown): void {
  try { localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value)); } catch { /* storage off */ }
}
function errText(e: unknown): string {
  const text = plainError(e);
  if (text !== rawText(e)) console.warn('command error', rawText(e));
  return text;
}

const ui = {
  built: false,
  tab: 'effects' as 'effects' | 'presets',
  effects: [] as EffectRow[],
  disabled: new Set<string>(),
  previews: null as string | null,
  pending: false,
  place: 'all' as Place,
  category: '',
  query: '',
  favs: readList(stored(KEYS.favs)),
  recent: readList(stored(KEYS.recent)),
  seen: new Set(readList(stored(KEYS.seen))),
  presets: [] as PresetRow[],
  folders: [] as string[],
  folder: '',
  zoom: { library: clampZoom('library', stored(ZOOM.library.key)), presets: clampZoom('presets', stored(ZOOM.presets.key)) },
};
let els: {
  screen: HTMLElement; effects: HTMLElement; presets: HTMLElement; grid: HTMLElement; pgrid: HTMLElement;
  folders: HTMLElement; pending: HTMLElement; project: HTMLElement; categories: HTMLSelectElement;
};
let poll: number | null = null;

// An apply Resolve did not take: its words, with no report offered for a
// state of things (Resolve closed, no clip under the playhead).
function applyFailed(e: unknown): void {
  const code = rawText(e).trim();
  const known = applyErrorText(code);
  if (!known) return notify('error', errText(e));
  notify('error', known, code === 'apply_failed' ? undefined : false);
}

function zoomInput(kind: ZoomKind, apply: () => void): HTMLElement {
  const z = ZOOM[kind];
  const input = h('input', { type: 'range', min: z.min, max: z.max, step: z.step, value: ui.zoom[kind], 'aria-label': 'Размер карточек' }) as HTMLInputElement;
  input.addEventListener('input', () => {
    ui.zoom[kind] = clampZoom(kind, input.valueAsNumber);
    store(z.key, String(ui.zoom[kind]));
    apply();
  });
  return h('label', { class: 'fx-zoom' }, 'Размер', input);
}

// ---- effects ---------------------------------------------------------------

function effectCard(r: EffectRow): HTMLElement {
  const on = !ui.disabled.has(r.id);
  const fav = ui.favs.includes(r.id);
  const fresh = r.isNew && !ui.seen.has(r.id);
  const art = r.preview && ui.previews
    ? h('video', { class: 'fx-art', src: convertFileSrc(`${ui.previews}/${r.preview}`), muted: true, loop: true, playsinline: true, preload: 'metadata' })
    : h('div', { class: 'fx-art fx-art-empty' }, icon('sparkle'));
  if (art instanceof HTMLVideoElement) {
    art.addEventListener('pointerenter', () => void art.play().catch(() => undefined));
    art.addEventListener('pointerleave', () => art.pause());
  }
  const toggle = h('input', { type: 'checkbox', class: 'fx-toggle', checked: on, 'aria-label': 'Включён' }) as HTMLInputElement;
  toggle.addEventListener('change', () => void setEnabled(r, toggle.checked));
  return h('li', { class: 'fx-card' + (on ? '' : ' is-off'), 'data-effect': r.id },
    art,
    h('div', { class: 'fx-name', 'data-user': '' }, r.name, fresh ? h('span', { class: 'fx-new' }, 'новое') : null),
    h('div', { class: 'fx-cat muted' }, r.category),
    h('div', { class: 'fx-actions' },
      h('button', { class: 'btn btn-sm btn-accent fx-apply', type: 'button', disabled: !on, onclick: () => void apply(r) }, 'Применить'),
      h('button', { class: 'icon-btn fx-code', type: 'button', title: 'Скопировать код', 'aria-label': 'Скопировать код', onclick: () => void copyCode(r) }, icon('copy')),
      h('button', { class: 'icon-btn fx-fav' + (fav ? ' on' : ''), type: 'button', title: 'В избранное', 'aria-label': 'В избранное', onclick: () => toggleFav(r.id) }, icon('star')),
      h('label', { class: 'fx-switch' }, toggle)));
}

function renderEffects(): void {
  els.grid.style.setProperty('--fx-card', `${ui.zoom.library}px`);
  clear(els.grid);
  const rows = filterEffects(ui.effects, { place: ui.place, category: ui.category, query: ui.query, favs: ui.favs, recent: ui.recent });
  if (!rows.length) {
    els.grid.append(h('li', { class: 'fx-empty muted' },
      ui.place === 'fav' ? 'Добавьте эффекты в избранное звёздочкой' : ui.place === 'recent' ? 'Здесь появятся эффекты, которые вы применяли' : 'Эффектов не нашлось'));
  }
  for (const r of rows) els.grid.append(effectCard(r));
  // What was shown once is no longer new.
  let changed = false;
  for (const r of rows) if (r.isNew && !ui.seen.has(r.id)) { ui.seen.add(r.id); changed = true; }
  if (changed) store(KEYS.seen, [...ui.seen]);
  els.pending.hidden = !ui.pending;
}

async function loadEffects(): Promise<void> {
  try {
    const ai = await getAiEnabled().catch(() => false);
    const [rows, disabled, previews] = await Promise.all([fx.getLibrary(ai), fx.getDisabledEffects(), fx.getPreviewsPath()]);
    ui.effects = effectRows(rows);
    ui.disabled = new Set(Array.isArray(disabled) ? disabled.filter((x): x is string => typeof x === 'string') : []);
    ui.previews = previews;
  } catch (e) {
    notify('error', `Каталог эффектов не загрузился: ${errText(e)}`);
  }
  clear(els.categories);
  els.categories.append(h('option', { value: '' }, 'Все категории'));
  for (const c of categoriesOf(ui.effects)) els.categories.append(h('option', { value: c, selected: c === ui.category }, c));
  renderEffects();
}

async function setEnabled(r: EffectRow, on: boolean): Promise<void> {
  try {
    await fx.setEffectEnabled(r.id, on);
    if (on) ui.disabled.delete(r.id); else ui.disabled.add(r.id);
    ui.pending = true;
  } catch (e) {
    notify('error', errText(e));
  }
  renderEffects();
}

async function applyPending(): Promise<void> {
  try {
    const n = await fx.applyPendingChanges();
    ui.pending = false;
    notify('success', n ? `Изменения применены: ${n}` : 'Изменения применены');
  } catch (e) {
    notify('error', errText(e));
  }
  renderEffects();
}

async function apply(r: EffectRow): Promise<void> {
  try {
    const text = await fx.davinciApply(r.id, r.category, r.effectType, r.name);
    ui.recent = pushRecent(ui.recent, r.id);
    store(KEYS.recent, ui.recent);
    usage('effect_apply', r.id);
    notify('success', text || `«${r.name}» добавлен на клип`);
  } catch (e) {
    applyFailed(e);
  }
  if (ui.place === 'recent') renderEffects();
}

async function copyCode(r: EffectRow): Promise<void> {
  try {
    const code = await fx.getEffectCode(r.id);
    await navigator.clipboard.writeText(code);
    notify('success', 'Код эффекта скопирован');
  } catch (e) {
    notify('error', `Код не скопировался: ${errText(e)}`);
  }
}

function toggleFav(id: string): void {
  ui.favs = ui.favs.includes(id) ? ui.favs.filter((x) => x !== id) : [id, ...ui.favs];
  store(KEYS.favs, ui.favs);
  renderEffects();
}

// Resolve's project and page through the bridge: shown while the screen is open.
async function pollProject(): Promise<void> {
  clear(els.project);
  let now: Record<string, unknown> | null = null;
  try {
    const r = await fx.resolveBridge('/now');
    now = r && typeof r === 'object' ? (r as Record<string, unknown>) : null;
  } catch { /* Resolve or its bridge is not running */ }
  if (!now) {
    els.project.append(h('span', { class: 'muted' }, 'DaVinci не подключён — откройте DaVinci с проектом'));
    return;
  }
  const project = typeof now.project === 'string' ? now.project : '';
  const page = typeof now.page === 'string' ? now.page : '';
  // Only the name is the user's: the words around it are the page's.
  els.project.append(project
    ? h('span', { class: 'fx-proj-name' }, 'Проект ', h('span', { 'data-user': '' }, `«${project}»`))
    : h('span', { class: 'fx-proj-name' }, 'Проект открыт'));
  const pages = h('div', { class: 'seg', role: 'group', 'aria-label': 'Страница DaVinci' });
  for (const [id, label] of PAGES)
    pages.append(h('button', { type: 'button', class: page === id ? 'active' : '', onclick: () => void bridgeDo('/page', { page: id }) }, label));
  els.project.append(pages, h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void bridgeDo('/save') }, 'Сохранить проект'));
}

async function bridgeDo(path: string, body?: unknown): Promise<void> {
  try {
    await fx.resolveBridge(path, body);
    if (path === '/save') notify('success', 'Проект сохранён');
  } catch (e) {
    notify('error', errText(e));
  }
  void pollProject();
}

// ---- presets ---------------------------------------------------------------

function presetCard(p: PresetRow): HTMLElement {
  const installed = h('input', { type: 'checkbox', class: 'preset-installed', checked: p.installed, 'aria-label': 'В DaVinci' }) as HTMLInputElement;
  installed.addEventListener('change', () => void setInstalled(p, installed.checked));
  const move = h('select', { class: 'preset-move', 'aria-label': 'Папка' }) as HTMLSelectElement;
  for (const f of ['', ...ui.folders]) move.append(h('option', { value: f, selected: f === p.folder }, f || 'Без папки'));
  move.addEventListener('change', () => void movePreset(p, move.value));
  const typeLabel = PRESET_TYPES.find(([t]) => t === p.type.toLowerCase())?.[1] ?? p.type;
  return h('li', { class: 'preset-card', 'data-preset': p.id },
    h('div', { class: 'preset-name', 'data-user': '' }, p.name),
    h('div', { class: 'preset-desc muted', 'data-user': '' }, p.description),
    h('div', { class: 'preset-meta muted' }, typeLabel, p.uses ? ` · применён ${p.uses}` : ''),
    h('div', { class: 'fx-actions' },
      h('button', { class: 'btn btn-sm btn-accent preset-apply', type: 'button', onclick: () => void applyPreset(p) }, 'Применить'),
      h('button', { class: 'icon-btn preset-rename', type: 'button', title: 'Переименовать', 'aria-label': 'Переименовать', onclick: () => renameInline(p) }, icon('edit')),
      h('button', { class: 'icon-btn preset-delete', type: 'button', title: 'Удалить', 'aria-label': 'Удалить', onclick: () => void removePreset(p) }, icon('trash')),
      move,
      h('label', { class: 'fx-switch', title: 'В шаблонах DaVinci' }, installed)));
}

function renderPresets(): void {
  els.pgrid.style.setProperty('--fx-card', `${ui.zoom.presets}px`);
  clear(els.folders);
  const folderBtn = (f: string, label: string) =>
    h('button', { type: 'button', class: 'preset-folder' + (ui.folder === f ? ' active' : ''), 'data-folder': f, onclick: () => { ui.folder = f; renderPresets(); } }, label);
  els.folders.append(folderBtn('', 'Все пресеты'));
  for (const f of ui.folders) {
    const row = h('div', { class: 'preset-folder-row' }, folderBtn(f, f),
      h('button', { class: 'icon-btn', type: 'button', title: 'Удалить папку', 'aria-label': 'Удалить папку', onclick: () => void removeFolder(f) }, icon('close')));
    els.folders.append(row);
  }
  const name = h('input', { type: 'text', class: 'preset-new-folder', placeholder: 'Новая папка', maxlength: 80 }) as HTMLInputElement;
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') void addFolder(name.value); });
  els.folders.append(name);
  clear(els.pgrid);
  const shown = ui.presets.filter((p) => !ui.folder || p.folder === ui.folder);
  if (!shown.length) els.pgrid.append(h('li', { class: 'fx-empty muted' }, 'Пресетов пока нет — сохраните первый формой выше'));
  for (const p of shown) els.pgrid.append(presetCard(p));
}

async function loadPresets(): Promise<void> {
  try {
    const [raw, folders] = await Promise.all([fx.getMyPresets(), fx.getPresetFolders()]);
    ui.presets = presetRows(raw);
    ui.folders = presetFolders(folders, ui.presets);
  } catch (e) {
    notify('error', `Пресеты не загрузились: ${errText(e)}`);
  }
  renderPresets();
}

async function savePreset(form: HTMLFormElement): Promise<void> {
  const get = (n: string) => ((form.elements.namedItem(n) as HTMLInputElement | null)?.value ?? '').trim();
  const name = get('name');
  const code = get('code');
  if (!name || !code) { notify('error', 'Нужны название и код пресета'); return; }
  const p = { name, description: get('description'), folder: get('folder'), type: get('type') || 'effects' };
  try {
    // The switch writes the preset's own file: one of the same name stays.
    const id = await fx.saveMyPreset(p.name, p.description, p.folder, p.type, code);
    await fx.setCustomPresetInstalled(id, true);
    notify('success', `Пресет «${name}» сохранён и уже в DaVinci`);
    form.reset();
  } catch (e) {
    notify('error', `Пресет не сохранился: ${errText(e)}`);
  }
  await loadPresets();
}

async function applyPreset(p: PresetRow): Promise<void> {
  try {
    const text = await fx.davinciApplyPreset(p.id);
    await fx.logPresetUse(p.id).catch(() => undefined);
    notify('success', text || `«${p.name}» добавлен на клип`);
  } catch (e) {
    applyFailed(e);
  }
  await loadPresets();
}

async function setInstalled(p: PresetRow, on: boolean): Promise<void> {
  try {
    await fx.setCustomPresetInstalled(p.id, on);
  } catch (e) {
    notify('error', errText(e));
  }
  await loadPresets();
}

function renameInline(p: PresetRow): void {
  const card = els.pgrid.querySelector<HTMLElement>(`.preset-card[data-preset="${CSS.escape(p.id)}"]`);
  const nameEl = card?.querySelector('.preset-name');
  if (!card || !nameEl) return;
  const input = h('input', { type: 'text', class: 'preset-rename-input', value: p.name, maxlength: 120 }) as HTMLInputElement;
  nameEl.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = async (save: boolean) => {
    if (done) return;
    done = true;
    const name = input.value.trim();
    if (save && name && name !== p.name) {
      try { await fx.renameMyPreset(p.id, name, p.description, p.folder); } catch (e) { notify('error', errText(e)); }
    }
    await loadPresets();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') void finish(true);
    if (e.key === 'Escape') void finish(false);
  });
  input.addEventListener('blur', () => void finish(true));
}

async function movePreset(p: PresetRow, folder: string): Promise<void> {
  // A move sends the preset's current name and description with the new folder.
  try { await fx.renameMyPreset(p.id, p.name, p.description, folder); } catch (e) { notify('error', errText(e)); }
  await loadPresets();
}

async function removePreset(p: PresetRow): Promise<void> {
  if (!(await confirmDialog('Удалить пресет?', `«${p.name}» уйдёт из Studio.`))) return;
  try { await fx.deleteMyPreset(p.id); } catch (e) { notify('error', errText(e)); }
  await loadPresets();
}

async function addFolder(name: string): Promise<void> {
  const n = name.trim();
  if (!n) return;
  try { await fx.createPresetFolder(n); ui.folder = n; } catch (e) { notify('error', errText(e)); }
  await loadPresets();
}

async function removeFolder(name: string): Promise<void> {
  if (!(await confirmDialog('Удалить папку?', `Папка «${name}» уйдёт, пресеты в ней останутся без папки.`))) return;
  try { await fx.deletePresetFolder(name); if (ui.folder === name) ui.folder = ''; } catch (e) { notify('error', errText(e)); }
  await loadPresets();
}

async function syncCloud(): Promise<void> {
  const email = await getSavedEmail().catch(() => null);
  if (!email) { notify('error', 'Войдите в аккаунт, чтобы хранить пресеты в облаке'); return; }
  try {
    await fx.syncPresetsCloud(email);
    notify('success', 'Пресеты синхронизированы');
  } catch (e) {
    notify('error', `Синхронизация не прошла: ${errText(e)}`);
  }
  await loadPresets();
}

// ---- the screen --------------------------------------------------------------

function showTab(tab: 'effects' | 'presets'): void {
  ui.tab = tab;
  els.effects.hidden = tab !== 'effects';
  els.presets.hidden = tab !== 'presets';
  els.screen.querySelectorAll<HTMLElement>('.fx-tabs button').forEach((b) => b.classList.toggle('active', b.dataset.tab === tab));
  if (tab === 'effects') void loadEffects(); else void loadPresets();
}

function build(screen: HTMLElement): void {
  clear(screen);
  screen.classList.add('fx-screen');
  const tabs = h('div', { class: 'seg fx-tabs', role: 'tablist' },
    h('button', { type: 'button', 'data-tab': 'effects', onclick: () => showTab('effects') }, 'Эффекты'),
    h('button', { type: 'button', 'data-tab': 'presets', onclick: () => showTab('presets') }, 'Мои пресеты'));
  const search = h('input', { type: 'search', class: 'fx-search', placeholder: 'Поиск эффектов', 'aria-label': 'Поиск эффектов' }) as HTMLInputElement;
  search.addEventListener('input', () => { ui.query = search.value; renderEffects(); });
  const places = h('div', { class: 'seg fx-places', role: 'group', 'aria-label': 'Раздел' });
  for (const [id, label] of [['all', 'Все'], ['fav', 'Избранное'], ['recent', 'Недавние']] as [Place, string][]) {
    places.append(h('button', { type: 'button', 'data-place': id, class: ui.place === id ? 'active' : '', onclick: () => {
      ui.place = id;
      places.querySelectorAll('button').forEach((b) => b.classList.toggle('active', b.dataset.place === id));
      renderEffects();
    } }, label));
  }
  const categories = h('select', { class: 'fx-category', 'aria-label': 'Категория' }) as HTMLSelectElement;
  categories.addEventListener('change', () => { ui.category = categories.value; renderEffects(); });
  const pending = h('div', { class: 'fx-pending', hidden: true }, icon('info'), 'Изменения вступят в силу после применения',
    h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void applyPending() }, 'Применить изменения'));
  const project = h('div', { class: 'fx-project', id: 'fxProject' });
  const grid = h('ul', { class: 'fx-grid', id: 'fxGrid' });
  const effects = h('div', { class: 'fx-view' }, project,
    h('div', { class: 'fx-tools' }, search, places, categories, zoomInput('library', renderEffects)), pending, grid);

  const typeSel = h('select', { name: 'type', 'aria-label': 'Тип' });
  for (const [v, label] of PRESET_TYPES) typeSel.append(h('option', { value: v }, label));
  const folderIn = h('input', { name: 'folder', type: 'text', placeholder: 'Папка (необязательно)', maxlength: 80 });
  const form = h('form', { class: 'preset-form', id: 'presetForm' },
    h('input', { name: 'name', type: 'text', placeholder: 'Название', maxlength: 120, required: true }),
    h('input', { name: 'description', type: 'text', placeholder: 'Описание', maxlength: 300 }),
    folderIn, typeSel,
    h('textarea', { name: 'code', rows: 3, placeholder: 'Код Fusion: скопируйте узлы в DaVinci и вставьте сюда', spellcheck: 'false' }),
    h('button', { class: 'btn btn-sm btn-accent', type: 'submit' }, 'Сохранить пресет')) as HTMLFormElement;
  form.addEventListener('submit', (e) => { e.preventDefault(); void savePreset(form); });
  const syncBox = h('input', { type: 'checkbox', id: 'presetsCloudSync', checked: stored(KEYS.sync) === '1' }) as HTMLInputElement;
  syncBox.addEventListener('change', () => { store(KEYS.sync, syncBox.checked ? '1' : '0'); if (syncBox.checked) void syncCloud(); });
  const presets = h('div', { class: 'fx-view', hidden: true },
    h('div', { class: 'fx-tools' },
      h('label', { class: 'fx-switch-label' }, syncBox, 'Хранить в облаке'),
      h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void syncCloud() }, icon('update'), 'Синхронизировать'),
      zoomInput('presets', renderPresets)),
    form,
    h('div', { class: 'preset-body' }, h('nav', { class: 'preset-folders' }), h('ul', { class: 'fx-grid preset-grid', id: 'presetGrid' })));
  screen.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Эффекты и пресеты'), tabs), effects, presets);
  els = {
    screen, effects, presets, grid, pgrid: presets.querySelector('#presetGrid') as HTMLElement,
    folders: presets.querySelector('.preset-folders') as HTMLElement, pending, project, categories,
  };
}

export function initEffectsScreen(): void {
  window.addEventListener('cv-section', (e) => {
    const open = (e as CustomEvent<string>).detail === 'presets';
    if (poll !== null && !open) { window.clearInterval(poll); poll = null; }
    if (!open) return;
    const screen = document.getElementById('screen-presets');
    if (!screen) return;
    if (!ui.built) {
      ui.built = true;
      build(screen);
      usage('effects_open');
    }
    showTab(ui.tab);
    void pollProject();
    if (poll === null) poll = window.setInterval(() => { if (ui.tab === 'effects') void pollProject(); }, 3000);
  });
}
