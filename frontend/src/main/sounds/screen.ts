// The Sound FX and Music sections: search, filters, sort, the side panel of
// collections and sources, the list (only the rows in view are drawn, so a
// library of 50,000 sounds types as fast as one of fifty) and the player.
import '../../styles/sounds_screen.css';
import { h, clear } from '../../lib/dom';
import { convertFileSrc, eventsOpen, listen } from '../../ipc';
import * as cmd from '../../commands/sounds';
import { clipboardFiles, revealInExplorer } from '../../commands/desktop';
import { sfxAiForget } from '../../commands/aisearch';
import {
  chooseSort, cropTargetName, cycleHeader, favCollection, fileTrimNotice, fmtDur, folderTrimNotice, isFav, isInside,
  kindOf, KIND_LABELS, readSort, setFav, sortItems, sortModes, SORT_LABELS, toggleInCollection, toggleTag, visibleItems,
  type ListFilter, type Section, type SoundItem, type SortMode, type SortState, type Energy, type Tempo,
} from '../../lib/sound_list';
import { barHeight, barsFor, filePeaks, peaksFromText, waveBarCount } from '../../lib/waveform';
import { EMPTY_STATES } from '../sections';
import { hooks, notify, usage } from '../services';
import { addLibraryFolder } from '../folders';
import { icon } from './icons';
import { aiEnabled, cachedLibrary, onLibraryChange, reloadLibrary, saveMetadata, type Library } from './library';
import { playerBar, setPlayerHost, toggle, playingItem, stop, setVolume, play } from './player';
import { beginDrag } from './drag';
import { pasteFiles } from './drop_panel';
import { analysisPill, meaningAvailable, scheduleAnalysis, searchMusic, searchSounds, similarTo } from './ai';
import { readStorage, writeStorage } from '../../lib/storage';
import { errorWords, failText } from '../../lib/error_text';

const ROW_H = 48;
const OVERSCAN = 6;
const WAVE_W = 180;

// Actions of a row's menu that other parts of the program add (the music
// screen's best moment and loop, for one): shown when `when` says so.
export interface RowAction {
  id: string;
  label: string;
  when: (item: SoundItem, section: Section) => boolean;
  run?: (item: SoundItem, section: Section) => void | Promise<void>;
  // Variants of one action (the lengths of a cut), shown as buttons on its row.
  choices?: { label: string; run: (item: SoundItem, section: Section) => void | Promise<void> }[];
}
// The music screen's best moment and loop (`music_segment`) come this way.
export const rowActions: RowAction[] = [];

// Panels other parts of the program put into a section's side panel (the
// cloud library's sync progress): one element per section, filled by them.
export function sidePanelSlot(section: Section, id: string): HTMLElement {
  const v = views.get(section) ?? buildView(section);
  let slot = v.slots.querySelector<HTMLElement>(`[data-slot="${id}"]`);
  if (!slot) v.slots.appendChild((slot = h('div', { class: 'snd-slot', 'data-slot': id })));
  return slot;
}

interface View {
  section: Section;
  root: HTMLElement;
  body: HTMLElement;
  search: HTMLInputElement;
  sortSel: HTMLSelectElement;
  chips: HTMLElement;
  side: HTMLElement;
  sideList: HTMLElement;
  slots: HTMLElement;
  scroller: HTMLElement;
  spacer: HTMLElement;
  layer: HTMLElement;
  status: HTMLElement;
  empty: HTMLElement;
  count: HTMLElement;
  query: string;
  filter: ListFilter;
  sort: SortState;
  tab: 'lists' | 'src';
  shown: SoundItem[];
  meaning: string[];
  meaningFor: string;
  token: number;
  selected: string;
  seen: Set<string>;
  touched: Set<string>;
  trimming: Map<string, string>;
  trimmed: Set<string>;
  retrimmed: Map<string, number>;
  similar: { of: SoundItem; paths: string[] } | null;
  viewH: number;
}

const views = new Map<Section, View>();
let current: Section | null = null;
let ai = false;


// ---- building ----

function buildView(section: Section): View {
  const existing = views.get(section);
  if (existing) return existing;
  const search = h('input', {
    class: 'snd-search', type: 'search', placeholder: section === 'music' ? 'Поиск по музыке' : 'Поиск по звукам',
    'aria-label': 'Поиск', autocomplete: 'off', spellcheck: 'false',
  }) as HTMLInputElement;
  const sortSel = h('select', { class: 'snd-sort', 'aria-label': 'Сортировка' }) as HTMLSelectElement;
  const scroller = h('div', { class: 'snd-scroll', tabindex: 0 });
  const spacer = h('div', { class: 'snd-spacer' });
  const layer = h('div', { class: 'snd-layer', role: 'list' });
  scroller.append(spacer, layer);
  const v: View = {
    section, search, sortSel, scroller, spacer, layer,
    root: h('div', { class: 'snd-screen', 'data-snd': section }),
    body: h('div', { class: 'snd-body' }),
    chips: h('div', { class: 'snd-chips' }),
    side: h('aside', { class: 'snd-side' }),
    sideList: h('div', { class: 'snd-side-list' }),
    slots: h('div', { class: 'snd-slots' }),
    status: h('div', { class: 'snd-status', hidden: true }),
    empty: h('div', { class: 'snd-empty', hidden: true }),
    count: h('span', { class: 'snd-count' }),
    query: '', filter: {}, sort: readSort(readStorage(`cv_sort_${section}`), section, ai),
    tab: readStorage(`cv_lib_${section}`) === 'src' ? 'src' : 'lists',
    shown: [], meaning: [], meaningFor: '', token: 0, selected: '', seen: new Set(), touched: new Set(),
    trimming: new Map(), trimmed: new Set(), retrimmed: new Map(), similar: null, viewH: 0,
  };
  views.set(section, v);

  // Each keystroke is timed by the page itself ("snd-search" in the
  // performance timeline): filtering and drawing the first rows.
  search.addEventListener('input', () => {
    const t0 = performance.now();
    onQuery(v, search.value, false);
    performance.measure('snd-search', { start: t0, end: performance.now() });
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') onQuery(v, search.value, true);
    if (e.key === 'Escape' && search.value) {
      search.value = '';
      onQuery(v, '', false);
    }
  });
  sortSel.addEventListener('change', () => setSort(v, chooseSort(v.sort, sortSel.value as SortMode)));
  scroller.addEventListener('scroll', () => drawRows(v), { passive: true });
  scroller.addEventListener('keydown', (e) => onListKey(v, e));
  new ResizeObserver((entries) => {
    v.viewH = entries[0]?.contentRect.height ?? 0;
    drawRows(v);
  }).observe(scroller);

  const head = h('div', { class: 'snd-head' },
    h('h1', {}, section === 'music' ? 'Музыка' : 'Звуки'),
    v.count,
    h('div', { class: 'snd-head-space' }),
    analysisPill(),
    section === 'music' ? musicgenButton() : null,
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void openFinderLazy() }, icon('search'), 'Найти звуки и музыку'));
  const tools = h('div', { class: 'snd-tools' },
    h('div', { class: 'snd-search-box' }, icon('search', 'ic snd-search-ic'), search),
    section === 'music' ? h('button', {
      class: 'btn btn-sm snd-pick', type: 'button', title: 'Подобрать музыку по описанию',
      onclick: (e: Event) => void pickMusic(v, search, e.currentTarget as HTMLButtonElement),
    }, icon('sparkle'), 'Подобрать') : null,
    sortSel);
  const cols = h('div', { class: 'snd-cols' },
    h('span', { class: 'snd-col-fav' }),
    h('button', { class: 'snd-col', type: 'button', onclick: () => setSort(v, cycleHeader(v.sort, 'name', ai)) }, 'Название'),
    h('span', { class: 'snd-col-wave' }),
    h('button', { class: 'snd-col snd-col-dur', type: 'button', onclick: () => setSort(v, cycleHeader(v.sort, 'dur', ai)) }, 'Длительность'),
    h('span', { class: 'snd-col-more' }));
  const edge = h('div', { class: 'snd-side-edge', title: 'Ширина панели' });
  sideResize(v, edge);
  v.side.append(sideTabs(v), v.sideList, v.slots, edge);
  const main = h('div', { class: 'snd-main' }, tools, v.chips, cols, v.status, v.empty, scroller);
  v.body.append(v.side, main);
  v.root.append(head, v.body);
  const width = Number(readStorage(`cv_sidebar_${section}`));
  if (width >= 160 && width <= 480) v.side.style.width = `${width}px`;
  return v;
}

function sideTabs(v: View): HTMLElement {
  const tabs = h('div', { class: 'snd-tabs', role: 'tablist' });
  for (const [id, label] of [['lists', 'Подборки'], ['src', 'Источники']] as const) {
    tabs.appendChild(h('button', {
      class: 'snd-tab', type: 'button', role: 'tab', 'data-tab': id,
      onclick: () => setTab(v, id),
    }, label));
  }
  return tabs;
}

export function setTab(v: View, tab: 'lists' | 'src'): void {
  v.tab = tab;
  writeStorage(`cv_lib_${v.section}`, tab);
  drawSide(v);
}

function sideResize(v: View, edge: HTMLElement): void {
  edge.addEventListener('pointerdown', (e) => {
    const x0 = e.clientX;
    const w0 = v.side.getBoundingClientRect().width;
    const move = (ev: PointerEvent) => (v.side.style.width = `${Math.min(480, Math.max(160, w0 + ev.clientX - x0))}px`);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      writeStorage(`cv_sidebar_${v.section}`, String(Math.round(v.side.getBoundingClientRect().width)));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  edge.addEventListener('dblclick', () => {
    v.side.style.width = '';
    writeStorage(`cv_sidebar_${v.section}`, null);
  });
}

// ---- state changes ----

function lib(v: View): Library | undefined {
  return cachedLibrary(v.section);
}

function setSort(v: View, s: SortState): void {
  v.sort = s;
  writeStorage(`cv_sort_${v.section}`, JSON.stringify(s));
  refresh(v);
}

function setFilter(v: View, f: Partial<ListFilter>): void {
  v.filter = { ...v.filter, ...f };
  for (const k of Object.keys(v.filter) as (keyof ListFilter)[]) if (v.filter[k] === undefined) delete v.filter[k];
  v.similar = null;
  refresh(v);
  drawSide(v);
}

let meaningTimer: ReturnType<typeof setTimeout> | null = null;

// The pick button: asks for a description when there is none, says it is
// working while the deep search runs, and what came of it.
async function pickMusic(v: View, search: HTMLInputElement, button: HTMLButtonElement): Promise<void> {
  const q = search.value.trim();
  if (q.length < 3) {
    notify('info', 'Опишите музыку в поле поиска — например, «спокойная гитара для влога»', false);
    search.focus();
    return;
  }
  if (button.disabled) return;
  const label = button.lastChild;
  button.disabled = true;
  button.classList.add('is-working');
  if (label?.nodeType === Node.TEXT_NODE) label.textContent = 'Подбираю…';
  v.query = q;
  v.similar = null;
  v.meaning = [];
  v.meaningFor = '';
  const token = ++v.token;
  refresh(v);
  try {
    const r = await searchMusic(q, true, () => v.token === token);
    if (!r || v.token !== token) return;
    const l = lib(v);
    const cloud = new Set(r.cloud);
    const cloudPaths = l ? l.items.filter((it) => it.cloud && cloud.has(it.cloud.file)).map((it) => it.path) : [];
    v.meaning = [...r.paths, ...cloudPaths];
    v.meaningFor = q;
    refresh(v);
    if (!v.meaning.length && r.cloudError) {
      notify('error', `Не удалось подобрать: ${r.cloudError}`, false);
    } else if (!v.meaning.length) {
      usage('search_empty', q.slice(0, 100));
      notify('info', 'Под это описание ничего не подобралось — попробуйте сказать иначе', false);
    }
  } finally {
    button.disabled = false;
    button.classList.remove('is-working');
    if (label?.nodeType === Node.TEXT_NODE) label.textContent = 'Подобрать';
  }
}

function onQuery(v: View, text: string, now: boolean, deep = false): void {
  v.query = text;
  v.similar = null;
  const token = ++v.token;
  v.meaning = [];
  v.meaningFor = '';
  refresh(v);
  if (meaningTimer) clearTimeout(meaningTimer);
  const q = text.trim();
  if (q.length < 3) return;
  const still = () => v.token === token && v.query.trim() === q;
  if (v.section === 'sfx') {
    if (!lib(v)?.analysed || !meaningAvailable()) return;
    meaningTimer = setTimeout(() => void searchSounds(q, still, (paths) => {
      v.meaning = paths;
      v.meaningFor = q;
      refresh(v);
    }), 350);
    return;
  }
  // Music: only when no listed name holds the query as whole words.
  const words = new RegExp(`(^|[^\\p{L}\\p{N}])${q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^\\p{L}\\p{N}])`, 'iu');
  if (!deep && lib(v)?.items.some((it) => words.test(it.name))) return;
  meaningTimer = setTimeout(() => void searchMusic(q, deep, still).then((r) => {
    if (!r) return;
    const l = lib(v);
    const cloud = new Set(r.cloud);
    const cloudPaths = l ? l.items.filter((it) => it.cloud && cloud.has(it.cloud.file)).map((it) => it.path) : [];
    v.meaning = [...r.paths, ...cloudPaths];
    v.meaningFor = q;
    refresh(v);
    if (!v.shown.length) usage('search_empty', q.slice(0, 100));
  }), now ? 0 : 700);
}

// Recomputes the shown list (filters, search, meaning hits, sort) and draws.
export function refresh(v: View): void {
  const l = lib(v);
  if (!l) return;
  let shown: SoundItem[];
  if (v.similar) {
    const byPath = new Map(l.items.map((it) => [it.path, it]));
    shown = [v.similar.of, ...v.similar.paths.map((p) => byPath.get(p)).filter((x): x is SoundItem => !!x)];
  } else {
    const kindHidden = new Set(l.meta.kind_hidden);
    const found = visibleItems(l.items, l.index, v.query, v.filter, l.meta);
    // Hidden kinds are rare: the pass over every match only when there are some.
    const base = kindHidden.size && !v.filter.kind ? found.filter((it) => !kindHidden.has(kindOf(it, l.meta))) : found;
    shown = v.query.trim() ? base : sortedOnce(v, l, base);
    if (v.meaning.length && v.meaningFor === v.query.trim()) {
      const have = new Set(shown.map((it) => it.path));
      const byPath = new Map(l.items.map((it) => [it.path, it]));
      for (const p of v.meaning) {
        const it = byPath.get(p);
        if (it && !have.has(p)) {
          have.add(p);
          shown.push(it);
        }
      }
    }
  }
  v.shown = shown;
  // Left alone when unchanged: a new text node is laid out again.
  const count = l.items.length ? `${shown.length === l.items.length ? '' : `${shown.length} из `}${l.items.length}` : '';
  if (v.count.textContent !== count) v.count.textContent = count;
  drawStatus(v, l);
  const tall = `${shown.length * ROW_H}px`;
  if (v.spacer.style.height !== tall) v.spacer.style.height = tall;
  drawRows(v);
}

// The sorted list without a query is kept until the list, the filter or the
// sort change: clearing the search field redraws at once on a big library.
const sortMemo = new WeakMap<View, { lib: Library; rev: number; key: string; out: SoundItem[] }>();

function sortedOnce(v: View, l: Library, base: SoundItem[]): SoundItem[] {
  const key = `${JSON.stringify(v.filter)}|${v.sort.m}|${v.sort.d}|${l.meta.kind_hidden.join('\u0000')}`;
  const memo = sortMemo.get(v);
  if (memo && memo.lib === l && memo.rev === l.rev && memo.key === key) return memo.out;
  const out = sortItems(base, v.sort);
  sortMemo.set(v, { lib: l, rev: l.rev, key, out });
  return out;
}

function drawStatus(v: View, l: Library): void {
  v.status.hidden = true;
  v.empty.hidden = true;
  v.scroller.hidden = false;
  if (l.error) {
    v.status.hidden = false;
    v.status.textContent = errorWords(l.error);
    v.scroller.hidden = true;
    return;
  }
  if (!l.items.length) {
    invites.get(v)?.remove();
    v.scroller.hidden = true;
    drawEmpty(v);
    return;
  }
  // Only the cloud library so far: an invitation to add the user's own.
  if (!l.sources.length) drawInvite(v);
  else invites.get(v)?.remove();
  if (v.similar && v.shown.length <= 1) {
    v.status.hidden = false;
    v.status.textContent = 'Похожие появятся, когда папка с этим треком разберётся';
  } else if (!v.shown.length) {
    v.status.hidden = false;
    v.status.textContent = v.query.trim() ? 'Ничего не нашлось' : 'Здесь пусто';
  }
  if (v.similar) {
    v.status.hidden = false;
    if (v.shown.length > 1) v.status.textContent = `Похожие на «${v.similar.of.name}»`;
    v.status.appendChild(h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => { v.similar = null; refresh(v); } }, 'Назад к списку'));
  }
}

const invites = new WeakMap<View, HTMLElement>();

function drawInvite(v: View): void {
  let el = invites.get(v);
  if (!el) invites.set(v, (el = h('div', { class: 'snd-invite' })));
  if (!el.isConnected) v.status.before(el);
  el.replaceChildren(
    h('span', {}, v.section === 'music' ? 'Подключите свои папки с музыкой — Studio покажет их рядом с библиотекой.' : 'Подключите свои папки со звуками — Studio покажет их рядом с библиотекой.'),
    h('button', {
      class: 'btn btn-sm btn-accent', type: 'button', id: v.section === 'sfx' ? 'finderBtn' : null,
      onclick: async () => {
        if (!(await addLibraryFolder(v.section))) return;
        hooks.openSettings('sources');
        await afterSourcesChanged(v);
      },
    }, EMPTY_STATES[v.section].button ?? 'Подключить папку'),
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void openFinderLazy() }, 'Найти звуки и музыку'));
}

function drawEmpty(v: View): void {
  if (!v.empty.hidden && v.empty.childElementCount) return;
  clear(v.empty);
  const e = EMPTY_STATES[v.section];
  v.empty.hidden = false;
  v.empty.append(
    h('div', { class: 'empty-art' }, icon(v.section, 'ic empty-ic')),
    h('h2', {}, e.title),
    h('p', {}, e.text),
    h('div', { class: 'snd-empty-btns' },
      h('button', {
        class: 'btn btn-accent', type: 'button', id: v.section === 'sfx' ? 'finderBtn' : null,
        onclick: async () => {
          if (!(await addLibraryFolder(v.section))) return;
          hooks.openSettings('sources');
          await afterSourcesChanged(v);
        },
      }, e.button ?? 'Подключить папку'),
      h('button', { class: 'btn', type: 'button', onclick: () => void openFinderLazy() }, 'Найти звуки и музыку')));
}

export async function afterSourcesChanged(v: View | Section): Promise<void> {
  const view = typeof v === 'string' ? views.get(v) : v;
  const section = typeof v === 'string' ? v : v.section;
  await reloadLibrary(section);
  if (view) drawSide(view);
  scheduleAnalysis();
}

// ---- rows ----

const wavePeaks = new Map<string, number[]>();
const waveWaiting: { path: string; shown: () => boolean; done: (ok: boolean) => void }[] = [];
let decoding = 0;
let audioCtx: AudioContext | null = null;

// At most two decodes at once; 400 decoded files are kept.
function decodePeaks(path: string, shown: () => boolean, done: (ok: boolean) => void): void {
  waveWaiting.push({ path, shown, done });
  pumpDecodes();
}

function pumpDecodes(): void {
  while (decoding < 2 && waveWaiting.length) {
    const job = waveWaiting.shift()!;
    if (wavePeaks.has(job.path)) { job.done(true); continue; }
    if (!job.shown()) { job.done(false); continue; }
    decoding++;
    void (async () => {
      try {
        const buf = await (await fetch(convertFileSrc(job.path))).arrayBuffer();
        wavePeaks.set(job.path, await filePeaks(buf, async (b) => {
          audioCtx ??= new AudioContext();
          return (await audioCtx.decodeAudioData(b)).getChannelData(0);
        }));
      } catch {
        wavePeaks.set(job.path, []);
      }
      if (wavePeaks.size > 400) wavePeaks.delete(wavePeaks.keys().next().value as string);
      decoding--;
      job.done(true);
      pumpDecodes();
    })();
  }
}

function drawWave(canvas: HTMLCanvasElement, peaks: number[]): void {
  const n = waveBarCount(WAVE_W);
  const bars = barsFor(peaks, n);
  const dpr = window.devicePixelRatio || 1;
  canvas.width = WAVE_W * dpr;
  canvas.height = 28 * dpr;
  const g = canvas.getContext('2d');
  if (!g) return;
  g.scale(dpr, dpr);
  g.fillStyle = 'rgba(255,255,255,.32)';
  const step = WAVE_W / n;
  for (let i = 0; i < n; i++) {
    const bh = Math.min(28, barHeight(bars[i]) * (28 / 22));
    g.fillRect(i * step, (28 - bh) / 2, Math.max(1, step - 1), bh);
  }
}

type WaveCanvas = HTMLCanvasElement & { wantWave?: () => void };

// The row's waveform on its canvas: from the listing's text, a file already
// read, or asked for once the row is in view.
function rowWave(c: WaveCanvas, it: SoundItem): void {
  const fromText = peaksFromText(it.peaks);
  const file = it.trim?.path ?? it.path;
  if (fromText) drawWave(c, fromText);
  else if (wavePeaks.has(file)) drawWave(c, wavePeaks.get(file)!);
  else if (!it.cloud || it.cloud.cached) {
    // Asked for once the row is in view; a row typed past before its turn
    // gives its place in the queue to the rows that are shown.
    let asked = false;
    c.wantWave = () => {
      if (asked) return;
      asked = true;
      decodePeaks(file, () => c.isConnected, (ok) => {
        if (!ok) { asked = false; return; }
        c.wantWave = undefined;
        drawWave(c, wavePeaks.get(file) ?? []);
      });
    };
  }
}

// Rows already drawn, by item: typing brings the same items back again and
// again, and a row (its waveform canvas above all) costs more to make than
// the search that found it.
const rowCache = new WeakMap<SoundItem, { sig: string; el: HTMLElement; wave: WaveCanvas }>();

function rowSig(v: View, l: Library, it: SoundItem, playing: boolean): string {
  return `${playing ? 1 : 0}${v.selected === it.path ? 1 : 0}${isFav(l.meta, it.key) ? 1 : 0}${it.last_used > 0 || it.score > 0 ? 1 : 0}`
    + `${it.cloud && !it.cloud.cached ? 1 : 0}${it.away ? 1 : 0}|${it.name}|${it.sub}|${it.trim?.path ?? ''}|${it.trim?.dur ?? it.dur}|${it.peaks.length}`;
}

function drawRows(v: View): void {
  const l = lib(v);
  if (!l || v.scroller.hidden) return;
  const top = v.scroller.scrollTop;
  const height = v.viewH || v.scroller.clientHeight || 600;
  const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const last = Math.min(v.shown.length, Math.ceil((top + height) / ROW_H) + OVERSCAN);
  const playing = playingItem();
  const rows: HTMLElement[] = [];
  const waves: WaveCanvas[] = [];
  for (let i = first; i < last; i++) {
    const it = v.shown[i];
    v.seen.add(it.key);
    const sig = rowSig(v, l, it, playing?.path === it.path);
    let cached = rowCache.get(it);
    if (!cached || cached.sig !== sig) rowCache.set(it, (cached = { sig, ...rowOf(v, l, it, playing?.path === it.path) }));
    rows.push(cached.el);
    waves.push(cached.wave);
  }
  // Rows that stay where they are are left alone: typing often keeps the
  // first rows, and a row taken out and put back is laid out again.
  const have = v.layer.children;
  let same = have.length === rows.length;
  for (let k = 0; same && k < rows.length; k++) same = have[k] === rows[k];
  if (!same) v.layer.replaceChildren(...rows);
  const shift = `translateY(${first * ROW_H}px)`;
  if (v.layer.style.transform !== shift) v.layer.style.transform = shift;
  // Waveforms still to read, for the rows now in view only.
  for (const c of waves) c.wantWave?.();
}

// A row's elements, made once and cloned for each row: cheaper than
// building each part (its icons above all) again.
let rowSkeleton: HTMLElement | null = null;

function rowOf(v: View, l: Library, it: SoundItem, playing: boolean): { el: HTMLElement; wave: WaveCanvas } {
  const fav = isFav(l.meta, it.key);
  const used = it.last_used > 0 || it.score > 0;
  rowSkeleton ??= h('div', { class: 'snd-row', role: 'listitem' },
    h('button', { class: 'snd-fav', type: 'button' }, icon('heart')),
    h('div', { class: 'snd-name', 'data-user': '1' }, h('b', {}), h('span', {})),
    h('canvas', { class: 'snd-wave', width: WAVE_W, height: 28 }),
    h('span', { class: 'snd-dur' }),
    h('button', { class: 'icon-btn snd-more', type: 'button', 'aria-label': 'Действия' }, icon('dots')));
  const row = rowSkeleton.cloneNode(true) as HTMLElement;
  const [favBtn, name, wave, dur, more] = Array.from(row.children) as [HTMLElement, HTMLElement, WaveCanvas, HTMLElement, HTMLElement];
  row.className = `snd-row${playing ? ' is-playing' : ''}${v.selected === it.path ? ' is-selected' : ''}${it.cloud && !it.cloud.cached ? ' is-cloud' : ''}${it.away ? ' is-away' : ''}`;
  if (it.away) row.title = 'Диск с этим звуком не подключён';
  row.setAttribute('data-path', it.path);
  row.setAttribute('data-key', it.key);
  favBtn.className = `snd-fav${fav ? ' is-on' : ''}`;
  favBtn.setAttribute('aria-label', fav ? 'Убрать из избранного' : 'В избранное');
  favBtn.addEventListener('pointerdown', (e) => e.stopPropagation());
  favBtn.addEventListener('click', (e) => { e.stopPropagation(); void favourite(v, it); });
  (name.firstChild as HTMLElement).textContent = it.name;
  (name.lastChild as HTMLElement).textContent = `${used ? 'Вы брали · ' : ''}${it.sub}${it.trim ? ' · без тишины' : ''}`;
  rowWave(wave, it);
  dur.textContent = fmtDur(it.trim?.dur ?? it.dur);
  more.addEventListener('pointerdown', (e) => e.stopPropagation());
  more.addEventListener('click', (e) => { e.stopPropagation(); openRowMenu(v, it, more); });
  row.addEventListener('pointerdown', (e) => {
    v.selected = it.path;
    beginDrag(e, {
      item: it, section: v.section, path: localPath(v, it),
      onClick: () => { v.touched.add(it.key); void toggle(it); },
    });
  });
  let hoverTimer: ReturnType<typeof setTimeout> | null = null;
  row.addEventListener('pointerenter', () => {
    hoverTimer = setTimeout(() => {
      v.touched.add(it.key);
      cmd.logSfxEvent(it.key, 'hover', it.cloud ? 'cloud' : 'sound').catch((e) => console.warn('log_sfx_event', e));
    }, 400);
  });
  row.addEventListener('pointerleave', () => { if (hoverTimer) clearTimeout(hoverTimer); });
  row.addEventListener('contextmenu', (e) => { e.preventDefault(); openRowMenu(v, it, row); });
  return { el: row, wave };
}

function onListKey(v: View, e: KeyboardEvent): void {
  const i = v.shown.findIndex((it) => it.path === v.selected);
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = v.shown[Math.min(v.shown.length - 1, Math.max(0, i + (e.key === 'ArrowDown' ? 1 : -1)))];
    if (!next) return;
    v.selected = next.path;
    const y = v.shown.indexOf(next) * ROW_H;
    if (y < v.scroller.scrollTop) v.scroller.scrollTop = y;
    else if (y + ROW_H > v.scroller.scrollTop + v.scroller.clientHeight) v.scroller.scrollTop = y + ROW_H - v.scroller.clientHeight;
    drawRows(v);
  } else if (e.key === 'Enter' && i >= 0) void toggle(v.shown[i]);
  else if (e.key === ' ' && playingItem()) { e.preventDefault(); stop(); }
}

// The file to play or drag: the trimmed copy, or a cloud file once here.
// The item's file on disk (a cloud item is downloaded first), for actions of
// other parts of the program.
export function fileOf(section: Section, it: SoundItem): Promise<string | null> {
  return localPath(views.get(section) ?? buildView(section), it);
}

async function localPath(v: View, it: SoundItem): Promise<string | null> {
  if (it.trim?.path) return it.trim.path;
  if (!it.cloud || it.cloud.cached) return it.path;
  try {
    const path = await cmd.cloudLibDownload(it.cloud.file, it.cloud.kind || (v.section === 'music' ? 'music' : 'sfx'));
    it.cloud.cached = true;
    return path || it.path;
  } catch (e) {
    notify('error', failText(v.section === 'music' ? 'Не удалось скачать трек' : 'Не удалось скачать звук', e));
    return null;
  }
}

// ---- collections, tags, favourites ----

async function favourite(v: View, it: SoundItem): Promise<void> {
  const l = lib(v);
  if (!l) return;
  const on = setFav(l.meta, it.key, !isFav(l.meta, it.key));
  if (on) cmd.logSfxEvent(it.key, 'favorite', it.cloud ? 'cloud' : 'sound').catch((e) => console.warn('log_sfx_event', e));
  await persist(v, l);
}

async function persist(v: View, l: Library): Promise<void> {
  try {
    await saveMetadata(l);
  } catch (e) {
    notify('error', errorWords(e));
  }
  refresh(v);
  drawSide(v);
}

// A quick-window favourite for either section (saved when it is not shown).
export async function quickFavourite(section: Section, key: string, on: boolean): Promise<void> {
  const l = cachedLibrary(section) ?? (await reloadLibrary(section));
  setFav(l.meta, key, on);
  const v = views.get(section);
  if (v) await persist(v, l);
  else await saveMetadata(l).catch(() => {});
}

// ---- the row menu ----

let menu: HTMLElement | null = null;

function closeMenu(): void {
  menu?.remove();
  menu = null;
}

document.addEventListener('pointerdown', (e) => { if (menu && !menu.contains(e.target as Node)) closeMenu(); }, true);
document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeMenu(); });

function menuItem(label: string, run: () => void, cls = ''): HTMLElement {
  return h('button', { class: `snd-menu-item ${cls}`, type: 'button', onclick: () => { closeMenu(); run(); } }, label);
}

function actionRow(a: RowAction, it: SoundItem, section: Section): HTMLElement {
  if (!a.choices?.length) return menuItem(a.label, () => void a.run?.(it, section));
  return h('div', { class: 'snd-menu-choices', 'data-action': a.id },
    h('span', { class: 'snd-menu-choices-label' }, a.label),
    ...a.choices.map((c) => h('button', {
      class: 'snd-menu-chip', type: 'button', onclick: () => { closeMenu(); void c.run(it, section); },
    }, c.label)));
}

function openRowMenu(v: View, it: SoundItem, anchor: HTMLElement): void {
  closeMenu();
  const l = lib(v);
  if (!l) return;
  const fav = favCollection(l.meta);
  const items: HTMLElement[] = [];
  items.push(menuItem(isFav(l.meta, it.key) ? 'Убрать из избранного' : 'В избранное', () => void favourite(v, it)));
  const colls = l.meta.folders.filter((c) => c !== fav);
  if (colls.length) {
    items.push(h('div', { class: 'snd-menu-head' }, 'Подборки'));
    for (const c of colls) {
      const inIt = (l.meta.folder_associations[it.key] ?? []).includes(c.name);
      items.push(menuItem(`${inIt ? '✓ ' : ''}${c.name}`, () => {
        const on = toggleInCollection(l.meta, it.key, c.name);
        notify('success', on ? `Добавлено в "${c.name}"` : `Убрано из "${c.name}"`);
        void persist(v, l);
      }));
    }
  }
  if (l.meta.tags.length) {
    items.push(h('div', { class: 'snd-menu-head' }, 'Теги'));
    for (const t of l.meta.tags) {
      const has = (l.meta.tag_associations[it.key] ?? []).includes(t.name);
      items.push(menuItem(`${has ? '✓ ' : ''}${t.name}`, () => {
        const on = toggleTag(l.meta, it.key, t.name);
        notify('success', `Тег "${t.name}"${on ? ' добавлен' : ' снят'}`);
        void persist(v, l);
      }));
    }
  }
  if (v.section === 'sfx') {
    // A kind the analysis got wrong is corrected in the section's record.
    const sel = h('select', { class: 'snd-menu-kind', 'aria-label': 'Тип звука' },
      h('option', { value: '' }, 'Тип звука: как определил анализ'),
      ...Object.entries(KIND_LABELS).map(([k, label]) => h('option', { value: k, selected: l.meta.kind_overrides[it.key] === k }, label))) as HTMLSelectElement;
    sel.onchange = () => {
      if (sel.value) l.meta.kind_overrides[it.key] = sel.value;
      else delete l.meta.kind_overrides[it.key];
      closeMenu();
      void persist(v, l).then(() => drawChips(v));
    };
    items.push(sel);
  }
  items.push(h('div', { class: 'snd-menu-sep' }));
  if (meaningAvailable() || (v.section === 'music' && it.cloud)) items.push(menuItem('Найти похожие', () => void showSimilar(v, it)));
  if (v.section === 'sfx' && !it.cloud) {
    if (it.trim) items.push(menuItem('Вернуть оригинал', () => void revertFileTrim(v, it)));
    else items.push(menuItem('Обрезать тишину', () => void trimFile(v, it)));
  }
  if (l.meta.names?.[it.key]) {
    items.push(menuItem('Вернуть название файла', () => {
      delete l.meta.names![it.key];
      it.name = it.raw;
      notify('success', `Название «${it.raw}» возвращено`);
      void persist(v, l);
    }));
  }
  for (const a of rowActions) if (a.when(it, v.section)) items.push(actionRow(a, it, v.section));
  if (!it.cloud || it.cloud.cached) items.push(menuItem('Показать в папке', () => revealInExplorer(it.path).catch((e) => notify('error', errorWords(e)))));
  menu = h('div', { class: 'snd-menu', role: 'menu' }, ...items);
  document.body.appendChild(menu);
  const r = anchor.getBoundingClientRect();
  const mh = menu.getBoundingClientRect().height;
  menu.style.left = `${Math.max(8, Math.min(window.innerWidth - 240, r.right - 220))}px`;
  menu.style.top = `${r.bottom + mh + 8 > window.innerHeight ? Math.max(8, r.top - mh - 4) : r.bottom + 4}px`;
}

async function showSimilar(v: View, it: SoundItem): Promise<void> {
  try {
    v.similar = { of: it, paths: await similarTo(it, v.section, lib(v)?.items ?? []) };
  } catch (e) {
    notify('error', failText('Не удалось найти похожие', e));
    return;
  }
  refresh(v);
}

async function trimFile(v: View, it: SoundItem): Promise<void> {
  try {
    const r = await cmd.sfxTrimFile(it.path);
    notify('success', fileTrimNotice(r));
    if (r.path) await reloadLibrary(v.section);
  } catch (e) {
    notify('error', failText('Не удалось обрезать', e));
  }
}

async function revertFileTrim(v: View, it: SoundItem): Promise<void> {
  try {
    await cmd.sfxTrimRevertFile(it.path);
    await reloadLibrary(v.section);
  } catch (e) {
    notify('error', errorWords(e));
  }
}

// ---- the side panel ----

function sideRow(label: string, n: number, active: boolean, onclick: () => void, extra: HTMLElement[] = [], lvl = 0,
  drop: Record<string, string> = {}): HTMLElement {
  return h('div', { class: `snd-side-row${active ? ' active' : ''}`, style: lvl ? `padding-left:${12 + lvl * 16}px` : null, ...drop },
    h('button', { class: 'snd-side-name', type: 'button', title: label, onclick, 'data-user': label === 'Все' ? null : '1' }, label),
    h('span', { class: 'snd-side-n' }, String(n)),
    ...extra);
}

function openFolders(section: Section): Set<string> {
  try {
    return new Set(JSON.parse(readStorage(`cv_disk_open_${section}`) ?? '[]'));
  } catch {
    return new Set();
  }
}

function drawSide(v: View): void {
  const l = lib(v);
  v.side.querySelectorAll<HTMLElement>('.snd-tab').forEach((t) => t.classList.toggle('active', t.dataset.tab === v.tab));
  clear(v.sideList);
  if (!l) return;
  const all = sideRow('Все', l.items.length, !v.filter.coll && !v.filter.dir, () => setFilter(v, { coll: undefined, dir: undefined }));
  all.classList.add('snd-side-all');
  v.sideList.appendChild(all);
  if (v.tab === 'lists') {
    for (const c of l.meta.folders) {
      const n = l.items.filter((it) => (l.meta.folder_associations[it.key] ?? []).includes(c.name)).length;
      // The favourites show a heart, whatever picture the record carries.
      const mark = c === favCollection(l.meta) ? '♥ ' : c.icon ? `${c.icon} ` : '';
      v.sideList.appendChild(sideRow(`${mark}${c.name}`, n, v.filter.coll === c.name,
        () => setFilter(v, { coll: v.filter.coll === c.name ? undefined : c.name, dir: undefined }), [], 0, { 'data-drop-coll': c.name }));
    }
    const input = h('input', { class: 'snd-new-coll', type: 'text', placeholder: '+ Новая подборка', 'aria-label': 'Новая подборка' }) as HTMLInputElement;
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      const name = input.value.trim();
      if (!name || l.meta.folders.some((c) => c.name === name)) return;
      l.meta.folders.push({ name, color: '#b08cff', icon: '' });
      void persist(v, l);
    });
    v.sideList.appendChild(input);
    const tagInput = h('input', { class: 'snd-new-coll', type: 'text', placeholder: '+ Новый тег', 'aria-label': 'Новый тег' }) as HTMLInputElement;
    tagInput.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      const name = tagInput.value.trim().replace(/^#/, '');
      if (!name || l.meta.tags.some((t) => t.name === name)) return;
      l.meta.tags.push({ name, color: '#8ad', icon: '' });
      void persist(v, l).then(() => drawChips(v));
    });
    v.sideList.appendChild(tagInput);
    return;
  }
  const open = openFolders(v.section);
  for (const src of l.sources) {
    const mine = l.items.filter((it) => !it.cloud && isInside(it.dir, src));
    const name = src.split(/[\\/]/).filter(Boolean).pop() ?? src;
    const extra: HTMLElement[] = [];
    if (v.section === 'sfx') {
      const prog = v.trimming.get(src);
      if (prog !== undefined) extra.push(h('span', { class: 'snd-trim-prog' }, prog));
      else {
        extra.push(h('button', { class: 'icon-btn snd-side-act', type: 'button', title: 'Обрезать тишину по краям', 'aria-label': 'Обрезать тишину', onclick: () => void trimFolder(v, src, false) }, icon('scissors')));
        if (v.trimmed.has(src)) extra.push(h('button', { class: 'icon-btn snd-side-act', type: 'button', title: 'Вернуть оригиналы', 'aria-label': 'Вернуть оригиналы', onclick: () => void revertFolder(v, src) }, icon('undo')));
      }
    }
    extra.push(h('button', {
      class: 'icon-btn snd-side-act', type: 'button', title: 'Отключить папку', 'aria-label': 'Отключить папку',
      onclick: async () => {
        await cmd.removeSfxPath(src, v.section).catch((e) => notify('error', errorWords(e)));
        sfxAiForget(src, v.section === 'music').catch(() => {});
        await afterSourcesChanged(v);
      },
    }, icon('close')));
    const row = sideRow(name, mine.length, v.filter.dir === src, () => setFilter(v, { dir: v.filter.dir === src ? undefined : src, coll: undefined }), extra, 0, { 'data-drop-dir': src });
    row.title = src;
    const toggleOpen = h('button', {
      class: `snd-side-open${open.has(src) ? ' is-open' : ''}`, type: 'button', 'aria-label': 'Подпапки',
      onclick: () => {
        if (open.has(src)) open.delete(src);
        else open.add(src);
        writeStorage(`cv_disk_open_${v.section}`, JSON.stringify([...open]));
        drawSide(v);
      },
    }, '▸');
    row.prepend(toggleOpen);
    v.sideList.appendChild(row);
    if (!open.has(src)) continue;
    const subs = new Map<string, number>();
    for (const it of mine) {
      const first = it.dir.length > src.length ? it.dir.slice(src.length + 1).split(/[\\/]/)[0] : '';
      if (first) subs.set(first, (subs.get(first) ?? 0) + 1);
    }
    for (const [sub, n] of subs) {
      const id = `${src.replace(/[\\/]+$/, '')}/${sub}`;
      v.sideList.appendChild(sideRow(sub, n, v.filter.dir === id, () => setFilter(v, { dir: v.filter.dir === id ? undefined : id, coll: undefined }), [], 1, { 'data-drop-dir': id }));
    }
  }
  v.sideList.appendChild(h('button', {
    class: 'btn btn-sm btn-ghost snd-add-src', type: 'button',
    onclick: async () => { if (await addLibraryFolder(v.section)) await afterSourcesChanged(v); },
  }, icon('plus'), 'Подключить папку'));
  if (v.section === 'sfx' && l.items.length) {
    v.sideList.appendChild(h('button', {
      class: 'btn btn-sm btn-ghost snd-add-src', type: 'button', title: 'Дать понятные названия звукам вроде «rec_001»',
      onclick: async () => (await import('./name_review')).openNameReview(),
    }, icon('tag'), 'Понятные названия'));
  }
}

// ---- silence trimming of a source ----

async function trimFolder(v: View, folder: string, quiet: boolean): Promise<void> {
  v.trimming.set(folder, '…');
  drawSide(v);
  try {
    const r = await cmd.sfxTrimFolder(folder);
    v.trimmed.add(folder);
    if (!quiet) notify('success', folderTrimNotice(r));
    await reloadLibrary(v.section);
  } catch (e) {
    if (e !== 'busy' && !quiet) notify('error', failText('Не удалось обрезать', e));
  } finally {
    v.trimming.delete(folder);
    drawSide(v);
  }
}

async function revertFolder(v: View, folder: string): Promise<void> {
  try {
    await cmd.sfxTrimRevert(folder);
    v.trimmed.delete(folder);
    notify('success', 'Вернул оригиналы. Копии остались в папке экспорта — звуки в уже смонтированных проектах не пропадут');
    await reloadLibrary(v.section);
  } catch (e) {
    notify('error', errorWords(e));
  }
}

// A trimmed folder that gained untrimmed sounds is trimmed again, quietly,
// once per folder and count.
async function retrimNew(v: View, l: Library): Promise<void> {
  const st = await cmd.sfxTrimStatus().catch(() => null);
  if (!st) return;
  v.trimmed = new Set(l.sources.filter((s) => st.folders.some((f) => isInside(s, f) && isInside(f, s))));
  for (const folder of v.trimmed) {
    const untrimmed = l.items.filter((it) => !it.cloud && !it.trim && isInside(it.dir, folder)).length;
    if (!untrimmed || v.retrimmed.get(folder) === untrimmed || v.trimming.has(folder)) continue;
    v.retrimmed.set(folder, untrimmed);
    void trimFolder(v, folder, true);
  }
}

// ---- filter chips ----

function chip(label: string, active: boolean, onclick: () => void, user = false): HTMLElement {
  return h('button', { class: `chip${active ? ' active' : ''}`, type: 'button', onclick, 'data-user': user ? '1' : null }, label);
}

function drawChips(v: View): void {
  const l = lib(v);
  clear(v.chips);
  if (!l) return;
  const kinds = new Map<string, number>();
  for (const it of l.items) {
    const k = kindOf(it, l.meta);
    if (k) kinds.set(k, (kinds.get(k) ?? 0) + 1);
  }
  for (const [k] of [...kinds].sort((a, b) => b[1] - a[1]).slice(0, 10))
    v.chips.appendChild(chip(KIND_LABELS[k] ?? k, v.filter.kind === k, () => { setFilter(v, { kind: v.filter.kind === k ? undefined : k }); drawChips(v); }));
  if (v.section === 'music') {
    const tempos: [Tempo, string][] = [['slow', 'Медленный'], ['medium', 'Средний'], ['fast', 'Быстрый']];
    for (const [t, label] of tempos) v.chips.appendChild(chip(label, v.filter.tempo === t, () => { setFilter(v, { tempo: v.filter.tempo === t ? undefined : t }); drawChips(v); }));
    const energies: [Energy, string][] = [['low', 'Спокойная'], ['medium', 'Умеренная'], ['high', 'Энергичная']];
    for (const [e, label] of energies) v.chips.appendChild(chip(label, v.filter.energy === e, () => { setFilter(v, { energy: v.filter.energy === e ? undefined : e }); drawChips(v); }));
    const moods = new Map<string, number>();
    for (const it of l.items) for (const m of it.music?.moods ?? []) moods.set(m, (moods.get(m) ?? 0) + 1);
    if (moods.size) {
      const sel = h('select', { class: 'snd-mood', 'aria-label': 'Настроение' },
        h('option', { value: '' }, 'Настроение'),
        ...[...moods].sort((a, b) => b[1] - a[1]).map(([m]) => h('option', { value: m, selected: v.filter.mood === m, 'data-user': '1' }, m))) as HTMLSelectElement;
      sel.onchange = () => setFilter(v, { mood: sel.value || undefined });
      v.chips.appendChild(sel);
    }
  }
  for (const t of l.meta.tags) {
    const on = v.filter.tags?.includes(t.name) ?? false;
    v.chips.appendChild(chip(`#${t.name}`, on, () => {
      const tags = new Set(v.filter.tags ?? []);
      if (on) tags.delete(t.name);
      else tags.add(t.name);
      setFilter(v, { tags: tags.size ? [...tags] : undefined });
      drawChips(v);
    }, true));
  }
  v.chips.hidden = !v.chips.childElementCount;
}

function drawSortOptions(v: View): void {
  clear(v.sortSel);
  const modes = sortModes(v.section, ai);
  if (!modes.includes(v.sort.m)) v.sort = readSort(null, v.section, ai);
  for (const m of modes) v.sortSel.appendChild(h('option', { value: m, selected: m === v.sort.m }, `${SORT_LABELS[m]}${m === v.sort.m && m !== 'rec' ? (v.sort.d === 1 ? ' ↑' : ' ↓') : ''}`));
}

// ---- opening a section ----

async function openSection(section: Section, screen: HTMLElement): Promise<void> {
  current = section;
  const v = buildView(section);
  if (!screen.contains(v.root)) {
    clear(screen);
    screen.appendChild(v.root);
    screen.classList.add('snd-host');
  }
  v.root.appendChild(playerBar());
  ai = await aiEnabled();
  drawSortOptions(v);
  // The listing's events (the cloud catalogue's sync) must find us listening.
  await eventsOpen();
  const l = await reloadLibrary(section);
  v.sort = readSort(readStorage(`cv_sort_${section}`), section, ai);
  drawSortOptions(v);
  refresh(v);
  drawSide(v);
  drawChips(v);
  if (section === 'sfx') void retrimNew(v, l);
  scheduleImpressions(v);
}

let impressionsTimer: ReturnType<typeof setTimeout> | null = null;

// 6 s after the list was drawn: the items seen that had no other event.
function scheduleImpressions(v: View): void {
  if (impressionsTimer) clearTimeout(impressionsTimer);
  v.seen.clear();
  impressionsTimer = setTimeout(() => {
    const keys = [...v.seen].filter((k) => !v.touched.has(k));
    if (keys.length) cmd.logSfxImpressions(keys).catch((e) => console.warn('log_sfx_impressions', e));
  }, 6000);
}

export function currentSoundSection(): Section | null {
  return current;
}

export function viewOf(section: Section): View | undefined {
  return views.get(section);
}

// Shown once the program says generation can run here.
function musicgenButton(): HTMLElement {
  const b = h('button', { class: 'btn btn-sm', type: 'button', hidden: true, onclick: async () => (await import('./musicgen')).openMusicgen() },
    icon('sparkle'), 'Создать музыку');
  void import('./musicgen').then((m) => m.musicgenReady()).then((ok) => (b.hidden = !ok)).catch(() => {});
  return b;
}

// The finder lives in its own file and loads with its first use.
async function openFinderLazy(): Promise<void> {
  const { openAudioFinder } = await import('./finder');
  openAudioFinder(async (sections) => { for (const s of sections) await afterSourcesChanged(s); });
}

export function initSoundScreens(): void {
  setPlayerHost({
    list: () => (current ? views.get(current)?.shown ?? [] : []),
    isFav: (it) => {
      const l = current ? cachedLibrary(current) : undefined;
      return !!l && isFav(l.meta, it.key);
    },
    toggleFav: (it) => { const v = current && views.get(current); if (v) void favourite(v, it); },
    localPath: (it) => { const v = current && views.get(current); return v ? localPath(v, it) : Promise.resolve(it.path); },
    startCropDrag: (it, start, duration, e) => {
      if (!current) return;
      beginDrag(e, {
        item: it, section: current, path: Promise.resolve(it.trim?.path ?? it.path),
        crop: { start, duration, targetName: cropTargetName(it, Date.now()) },
      });
    },
    startFileDrag: (it, path, e, onClick) => {
      if (current) beginDrag(e, { item: it, section: current, path: Promise.resolve(path), way: 'cut', onClick });
    },
    onPlayState: () => { const v = current && views.get(current); if (v) drawRows(v); },
    peaksOf: (it) => peaksFromText(it.peaks) ?? wavePeaks.get(it.trim?.path ?? it.path) ?? null,
  });
  cmd.getSfxVolume().then((vol) => setVolume(vol)).catch(() => {});
  onLibraryChange((section) => {
    const v = views.get(section);
    if (!v) return;
    refresh(v);
    drawSide(v);
    drawChips(v);
  });
  listen<{ folder?: string; done: number; total: number }>('sfx-trim-progress', ({ payload }) => {
    const v = views.get('sfx');
    if (!v || !payload) return;
    const folder = payload.folder ?? [...v.trimming.keys()][0];
    if (!folder || !v.trimming.has(folder)) return;
    v.trimming.set(folder, `${payload.done}/${payload.total}`);
    drawSide(v);
  });
  // Ctrl+V with files copied in the file manager adds them like a drop.
  document.addEventListener('keydown', (e) => {
    if (!current || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'v') return;
    if ((e.target as HTMLElement | null)?.closest?.('input, textarea, [contenteditable]')) return;
    const section = current;
    void clipboardFiles().then((paths) => { if (paths?.length) return pasteFiles(paths, section); }).catch(() => {});
  });
  window.addEventListener('cv-section', (e) => {
    const id = (e as CustomEvent<string>).detail;
    if (id !== 'sfx' && id !== 'music') {
      current = null;
      return;
    }
    const screen = document.getElementById(`screen-${id}`);
    if (screen) void openSection(id, screen);
  });
}

export { play };
