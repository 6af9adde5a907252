// The footage inbox ("Недавние") and the stock search ("Стоки"), two views
// of the Footage screen: fresh pictures, downloads, screenshots and dropped
// files listed where they lie, copied into the open DaVinci project's folder
// in one click; stock clips searched, previewed and downloaded into the
// library.
import '../styles/footage_inbox.css';
import { h, clear, append } from '../lib/dom';
import { listen, openFolderDialog, convertFileSrc } from '../ipc';
import * as cmd from '../commands/footage_inbox';
import type { InboxItem, InboxState } from '../commands/footage_inbox';
import {
  INBOX_FILTERS, INBOX_KINDS, INBOX_SOURCES, ageText, clearNotice, droppableMedia, dropNotice,
  inboxList, readStockAnswer, sizeText, stockProgress, type StockHit,
} from '../lib/footage_inbox_core';
import type { FootItem } from '../lib/footage_core';
import { notify, usage } from './services';
import { state as frame } from './frame';
import { registerFootageView, showFootageView } from './footage';
import { currentFootageView } from './footage/views';
import { inboxSeam } from './footage/inbox_seam';
import { openViewer } from './footage/viewer';
import { fetchStockClip, isStockFetching, watchStockProgress, type StockClip } from './footage/stock_fetch';
import { errorWords, failText } from '../lib/error_text';

const items = new Map<string, InboxItem>();
const ui = { built: false, stockBuilt: false, filter: 'all', sourcesOpen: false, state: null as InboxState | null, busy: new Set<string>() };
const stock = { q: 'взрыв', page: 1, order: 'popular', total: 0, hits: [] as StockHit[], loading: false, progress: new Map<string, string>() };
let els: { list: HTMLElement; head: HTMLElement; chips: HTMLElement; sources: HTMLElement };
let stockEl: HTMLElement;

const nowSecs = () => Math.floor(Date.now() / 1000);
const onView = (v: 'inbox' | 'stock') => frame.section === 'footage' && currentFootageView() === v;
const visible = () => ui.built && onView('inbox');

function upsert(list: InboxItem[]): void {
  for (const it of list) {
    if (it.source === 'inbox') items.set(it.id, it);
    else items.delete(it.id);
  }
}

// ---- the inbox view ---------------------------------------------------------

function renderHead(): void {
  clear(els.head);
  const st = ui.state;
  const project = st?.project
    ? h('span', { class: 'fi-project' }, 'DaVinci: ', h('b', { 'data-user': '' }, st.project))
    : h('span', { class: 'fi-project muted' }, 'DaVinci не подключён');
  // Only the folder is the user's: the words around it are the page's.
  const to = !st ? null : st.clip
    ? h('span', { class: 'fi-clip-to muted' }, 'Скопированные картинки', ' → ', h('span', { 'data-user': '' }, st.clip_to))
    : h('span', { class: 'fi-clip-to muted' }, 'Скопированные картинки не сохраняются');
  const snip = h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'snip' }, 'Вырезать с экрана');
  snip.addEventListener('click', () => void runSnip(snip));
  const srcBtn = h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'sources', 'aria-expanded': ui.sourcesOpen ? 'true' : 'false' }, 'Откуда берутся');
  srcBtn.addEventListener('click', () => { ui.sourcesOpen = !ui.sourcesOpen; renderHead(); renderSources(); });
  const clearBtn = h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'clear' }, 'Очистить список');
  clearBtn.addEventListener('click', () => void clearList());
  append(els.head, h('div', { class: 'fi-where' }, project, to), h('div', { class: 'fi-tools' }, snip, srcBtn, clearBtn));
  if (st?.project && !st.asked) els.head.append(askCard(st));
}

// A project without a folder yet: the guess, none, or another folder.
function askCard(st: InboxState): HTMLElement {
  const card = h('div', { class: 'fi-ask', 'data-act': 'ask' },
    h('div', {}, 'Куда складывать материалы проекта ', h('b', { 'data-user': '' }, `«${st.project}»`), '?'),
    st.guess ? h('div', { class: 'muted', 'data-user': '' }, st.guess)
      : st.timeline === false ? h('div', { class: 'muted', 'data-act': 'no-timeline' }, 'В проекте не открыт таймлайн — папку по его клипам не угадать, выберите её сами') : null);
  const set = async (path: string) => {
    try {
      await cmd.footageInboxOrder(st.project, path);
      notify('success', path ? 'Готово: новое из папки проекта — здесь, скопированные картинки — в её «Вставки»'
        : 'Хорошо, не будем. Передумаете — «Откуда берутся» → «Папка проекта DaVinci»');
      await reload();
    } catch (e) {
      notify('error', failText('Не получилось', e));
    }
  };
  const row = h('div', { class: 'fi-ask-buttons' });
  if (st.guess) row.append(h('button', { class: 'btn btn-accent btn-sm', type: 'button', 'data-act': 'ask-yes', onclick: () => void set(st.guess) }, 'Да, сюда'));
  row.append(
    h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'ask-other', onclick: async () => {
      const p = await openFolderDialog(st.guess);
      if (p) await set(p);
    } }, 'Другая папка…'),
    h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'ask-no', onclick: () => void set('') }, 'Не надо'));
  card.append(row);
  return card;
}

function renderSources(): void {
  clear(els.sources);
  els.sources.hidden = !ui.sourcesOpen;
  const st = ui.state;
  if (!ui.sourcesOpen || !st) return;
  const rows = h('div', { class: 'fi-switches' });
  for (const s of INBOX_SOURCES) {
    const on = s.kind === 'clip' ? st.clip : !st.off.includes(s.kind);
    const box = h('input', { type: 'checkbox', checked: on, 'data-kind': s.kind }) as HTMLInputElement;
    box.addEventListener('change', () => void setSource(s.kind, box.checked, box));
    rows.append(h('label', { class: 'fi-switch' }, box, h('span', {}, s.label)));
  }
  const dirs = h('ul', { class: 'fi-dirs' });
  for (const d of st.dirs) {
    dirs.append(h('li', {}, h('span', { 'data-user': '' }, d),
      h('button', { class: 'btn btn-xs', type: 'button', 'data-act': 'rm-dir', onclick: async () => {
        try { await cmd.footageInboxRmDir(d); await reload(); } catch (e) { notify('error', failText('Не получилось', e)); }
      } }, 'Убрать')));
  }
  const add = h('button', { class: 'btn btn-sm', type: 'button', 'data-act': 'add-dir' }, 'Добавить папку…');
  add.addEventListener('click', async () => {
    const p = await openFolderDialog();
    if (!p) return;
    try {
      await cmd.footageInboxAddDir(p);
      notify('success', 'Папка добавлена — новое из неё появится здесь');
      await reload();
    } catch (e) {
      notify('error', failText('Не получилось', e));
    }
  });
  els.sources.append(rows, h('div', { class: 'fi-sub muted' }, 'Свои папки'), dirs, add);
}

async function setSource(kind: string, on: boolean, box: HTMLInputElement): Promise<void> {
  box.disabled = true;
  try {
    await cmd.footageInboxSource(kind, on);
    if (kind === 'clip') notify('info', on ? 'Скопированные картинки снова сохраняются — они появятся здесь' : 'Скопированные картинки больше не сохраняются');
    await reload();
  } catch (e) {
    box.checked = !on;
    notify('error', failText('Не получилось', e));
  } finally {
    box.disabled = false;
  }
}

function renderChips(): void {
  clear(els.chips);
  for (const f of INBOX_FILTERS) {
    els.chips.append(h('button', {
      class: 'fi-chip' + (ui.filter === f.id ? ' active' : ''), type: 'button', 'data-filter': f.id,
      onclick: () => { ui.filter = f.id; renderChips(); renderList(); },
    }, f.label));
  }
}

function thumb(it: InboxItem): HTMLElement {
  const src = it.poster ? convertFileSrc(it.poster) : it.still ? convertFileSrc(it.path) : '';
  if (src) return h('img', { class: 'fi-thumb', src, alt: '', loading: 'lazy' });
  return h('div', { class: 'fi-thumb fi-thumb-video' }, it.ext.toUpperCase());
}

function card(it: InboxItem): HTMLElement {
  const busy = ui.busy.has(it.id);
  const copy = h('button', { class: 'btn btn-accent btn-xs', type: 'button', 'data-act': 'copy', disabled: busy }, 'В проект');
  copy.addEventListener('click', () => void copyItem(it));
  const hide = h('button', { class: 'btn btn-xs', type: 'button', 'data-act': 'hide', disabled: busy }, 'Убрать');
  hide.addEventListener('click', () => void hideItems([it.id], 'Убрано из «Недавних» — файл остался на месте'));
  return h('li', { class: 'fi-card', 'data-id': it.id, 'data-kind': it.inbox },
    thumb(it),
    h('div', { class: 'fi-info' },
      h('div', { class: 'fi-name', 'data-user': '', title: it.path }, it.path.split('/').pop() || it.name),
      h('div', { class: 'fi-meta muted' }, `${INBOX_KINDS[it.inbox] ?? it.inbox} · ${ageText(it.at, nowSecs())} · ${sizeText(it.size)}`)),
    h('div', { class: 'fi-actions' }, copy, hide));
}

function renderList(): void {
  if (!ui.built) return;
  clear(els.list);
  const list = inboxList(items.values(), ui.filter);
  if (!list.length) {
    els.list.append(h('li', { class: 'fi-empty muted' }, ui.filter === 'all'
      ? 'Здесь появятся свежие загрузки, скриншоты и скопированные картинки. Можно перетащить сюда файлы.'
      : 'В этом разделе пока пусто'));
    return;
  }
  for (const it of list) els.list.append(card(it));
}

async function copyItem(it: InboxItem): Promise<void> {
  ui.busy.add(it.id);
  renderList();
  try {
    await cmd.footageInboxCopy(it.id);
    usage('inbox_copy', it.inbox);
    notify('success', 'Скопировано в папку проекта — в «Вставки»');
  } catch (e) {
    notify('error', errorWords(e));
  } finally {
    ui.busy.delete(it.id);
    renderList();
  }
}

async function hideItems(ids: string[], text: string): Promise<void> {
  try {
    await cmd.footageInboxHide(ids);
    for (const id of ids) items.delete(id);
    renderList();
    notify('info', text, { label: 'Вернуть', run: () => void cmd.footageInboxUnhide(ids).then(reload, (e) => notify('error', errorWords(e))) });
  } catch (e) {
    notify('error', failText('Не получилось', e));
  }
}

async function clearList(): Promise<void> {
  const list = inboxList(items.values(), ui.filter);
  if (!list.length) { notify('info', clearNotice(0, false)); return; }
  await hideItems(list.map((i) => i.id), clearNotice(list.length, ui.filter !== 'all'));
}

async function runSnip(btn: HTMLButtonElement): Promise<void> {
  btn.disabled = true;
  try {
    await cmd.snipCapture();
    usage('inbox_snip');
    notify('success', 'Вырезано — картинка сохранится в «Недавних»');
  } catch (e) {
    if (e !== 'cancel') notify('error', errorWords(e));
  } finally {
    btn.disabled = false;
  }
}

async function reload(): Promise<void> {
  try {
    ui.state = await cmd.footageInboxState();
  } catch (e) {
    notify('error', failText('Не получилось', e));
  }
  renderHead();
  renderSources();
}

// ---- the stock view -----------------------------------------------------------

function renderStock(): void {
  clear(stockEl);
  const q = h('input', { class: 'fi-stock-q', type: 'search', value: stock.q, placeholder: 'Что ищем на стоках?' }) as HTMLInputElement;
  const order = h('select', { class: 'fi-stock-order' },
    h('option', { value: 'popular', selected: stock.order === 'popular' }, 'Популярные'),
    h('option', { value: 'latest', selected: stock.order === 'latest' }, 'Новые')) as HTMLSelectElement;
  const go = h('button', { class: 'btn btn-accent btn-sm', type: 'submit' }, 'Найти');
  const form = h('form', { class: 'fi-stock-form' }, q, order, go);
  form.addEventListener('submit', (e) => { e.preventDefault(); stock.q = q.value; stock.order = order.value; stock.page = 1; void search(); });
  const list = h('ul', { class: 'fi-stock-list' });
  for (const hit of stock.hits) list.append(stockCard(hit));
  const pages = Math.min(13, Math.max(1, Math.ceil(stock.total / 20)));
  const nav = h('div', { class: 'fi-stock-pages' },
    h('button', { class: 'btn btn-xs', type: 'button', disabled: stock.page <= 1, onclick: () => { stock.page--; void search(); } }, '←'),
    h('span', { class: 'muted' }, `${stock.page} / ${pages}`),
    h('button', { class: 'btn btn-xs', type: 'button', disabled: stock.page >= pages, onclick: () => { stock.page++; void search(); } }, '→'));
  append(stockEl, form, stock.loading ? h('p', { class: 'muted' }, 'Ищу…') : null, list, stock.hits.length ? nav : null);
}

function stockCard(hit: StockHit): HTMLElement {
  const prog = stock.progress.get(hit.clip) ?? '';
  const dl = h('button', { class: 'btn btn-accent btn-xs', type: 'button', 'data-act': 'stock-dl', disabled: !hit.file || isStockFetching(hit.clip) }, prog || 'Скачать');
  dl.addEventListener('click', () => void download(hit));
  const prep = h('button', { class: 'btn btn-xs', type: 'button', 'data-act': 'stock-prep', disabled: !hit.file }, 'Превью');
  prep.addEventListener('click', async () => {
    if (!hit.file) return;
    prep.disabled = true;
    prep.textContent = 'Готовлю…';
    try {
      const item = (await cmd.footageStockPrep(hit.clip, hit.file.url)) as FootItem;
      // The clip's own title rather than its cache name.
      openViewer(item, { title: hit.name, stock: stockClip(hit) });
    } catch (e) {
      notify('error', failText('Не получилось подготовить превью', e));
    } finally {
      prep.disabled = false;
      prep.textContent = 'Превью';
    }
  });
  return h('li', { class: 'fi-stock-card', 'data-clip': hit.clip },
    hit.thumb.startsWith('https://') ? h('img', { class: 'fi-thumb', src: hit.thumb, alt: '', loading: 'lazy' }) : h('div', { class: 'fi-thumb fi-thumb-video' }, 'MP4'),
    h('div', { class: 'fi-info' },
      h('div', { class: 'fi-name', 'data-user': '' }, hit.name || hit.tags.join(', ')),
      h('div', { class: 'fi-meta muted', 'data-user': '' }, [hit.user, hit.file ? sizeText(hit.file.size) : ''].filter(Boolean).join(' · '))),
    h('div', { class: 'fi-actions' }, prep, dl));
}

async function search(): Promise<void> {
  stock.loading = true;
  renderStock();
  try {
    const page = readStockAnswer(await cmd.footageStockSearch(stock.q, stock.page, stock.order));
    if (!page.ok) notify('error', page.err || 'Стоки не отвечают — попробуйте позже');
    stock.hits = page.hits;
    stock.total = page.total;
    usage('stock_search', stock.q);
  } catch (e) {
    notify('error', errorWords(e, undefined, 'Стоки не отвечают — попробуйте позже'));
  } finally {
    stock.loading = false;
    renderStock();
  }
}

function stockClip(hit: StockHit): StockClip | undefined {
  return hit.file ? { id: hit.clip, url: hit.file.url, name: hit.name, size: hit.file.size } : undefined;
}

async function download(hit: StockHit): Promise<void> {
  const clip = stockClip(hit);
  if (!clip) return;
  const fetching = fetchStockClip(clip);
  renderStock();
  try {
    await fetching;
    usage('stock_dl', hit.clip);
    notify('success', `Скачано: ${hit.name || hit.clip} — клип в библиотеке`);
  } catch (e) {
    notify('error', failText('Не скачалось', e));
  } finally {
    renderStock();
  }
}

// ---- the views ------------------------------------------------------------------

function mountInbox(host: HTMLElement): void {
  host.classList.add('fi-view');
  const head = h('div', { class: 'fi-head' });
  const sources = h('div', { class: 'fi-sources', hidden: true });
  const chips = h('div', { class: 'fi-chips' });
  const list = h('ul', { class: 'fi-list' });
  host.append(h('div', { class: 'fi-inbox' }, head, sources, chips, list));
  els = { list, head, chips, sources };
  ui.built = true;
  renderChips();
  usage('inbox_open');
  cmd.inboxFootageItems().then((list) => { upsert(list); renderList(); }, () => { /* the list fills from the events */ });
}

function inboxShown(): void {
  renderList();
  void reload();
}

function mountStock(host: HTMLElement): void {
  host.classList.add('fi-view');
  stockEl = h('div', { class: 'fi-stock' });
  host.append(stockEl);
  ui.stockBuilt = true;
  renderStock();
}

function stockShown(): void {
  if (!stock.hits.length && !stock.loading) void search();
}

export function initFootageInbox(): void {
  registerFootageView({ id: 'inbox', label: 'Недавние', order: 1, mount: mountInbox, shown: inboxShown });
  registerFootageView({ id: 'stock', label: 'Стоки', order: 2, mount: mountStock, shown: stockShown });
  inboxSeam.refresh = refreshFootageInbox;
  listen<{ items?: InboxItem[] }>('footage-items', ({ payload }) => {
    if (!Array.isArray(payload?.items)) return;
    upsert(payload.items);
    if (visible()) renderList();
  });
  listen<{ ids?: string[] }>('footage-removed', ({ payload }) => {
    if (!Array.isArray(payload?.ids)) return;
    for (const id of payload.ids) items.delete(id);
    if (visible()) renderList();
  });
  listen('footage-inbox', () => {
    if (visible() || frame.section === 'footage') notify('success', 'Скопированная картинка сохранена — она в «Недавних»');
  });
  watchStockProgress((id, p) => {
    if (p) stock.progress.set(id, stockProgress(p.got, p.total));
    else stock.progress.delete(id);
    if (ui.stockBuilt && onView('stock')) renderStock();
  });
  listen<{ kind?: string; paths?: string[] }>('cv-drop', ({ payload }) => {
    if (frame.section !== 'footage' || payload?.kind !== 'drop') return;
    const paths = droppableMedia(payload.paths ?? []);
    if (!paths.length) return;
    void cmd.footageInboxDrop(paths).then((n) => {
      notify('success', dropNotice(n));
      showFootageView('inbox');
    }, (e) => notify('error', failText('Не получилось', e)));
  });
}


// The quick window opened on recent material.
export function refreshFootageInbox(): void {
  cmd.footageInboxPass().catch(() => {});
}

