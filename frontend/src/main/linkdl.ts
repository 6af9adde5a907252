// The link download screen ("Скачать"): a pasted or offered link is probed
// into a card (quality, sound only, a range on the storyboard, a preview,
// the name), started into the one download queue, and the list of
// downloads follows "linkdl-item" with its progress, errors, retries and
// drags of finished files onto the timeline.
import '../styles/linkdl_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen, openFolderDialog } from '../ipc';
import * as cmd from '../commands/linkdl';
import type { LdItem, LinkProbe, LinkState, LinkStoryboard, LinkToolsStatus } from '../commands/linkdl';
import { openFolder, openUrl, revealInExplorer } from '../commands/desktop';
import { cancelDrag, confirmDrag, prepareDragSequence } from '../commands/sounds';
import { notify, usage } from './services';
import {
  DRAG_MOVE_PX, NOT_A_LINK, REOPENED, bytes, clipboardOffer, clock, counts, dragIsStale, filtered, isFailed, isRunning,
  itemErrorText, linkFailure, looksLikeLink, probeFailUsage, progressLine, progressParts, pushSeen, segmentLabel, startOpts, startUsage,
  storyboardFrame, upsertItem, ItemEvents, type Choice, type ListFilter,
} from '../lib/linkdl_core';

const ui = {
  built: false,
  open: false,
  items: [] as LdItem[],
  dir: '',
  tools: null as LinkToolsStatus | null,
  engine: true,
  filter: 'all' as ListFilter,
  phase: 'idle' as 'idle' | 'wait' | 'card',
  probe: null as LinkProbe | null,
  probeSeq: 0,
  choice: { height: 0, audioOnly: false, range: null, name: '' } as Choice,
  board: null as LinkStoryboard | null,
  offer: null as string | null,
};

// Events per item, so a command's late reply never undoes a newer event.
const itemEvents = new ItemEvents();
let screen: HTMLElement;
let input: HTMLInputElement;
let offerBox: HTMLElement;
let cardBox: HTMLElement;
let listBox: HTMLElement;
let tabsBox: HTMLElement;
let folderBox: HTMLElement;
let toolsBox: HTMLElement;

function readJson<T>(key: string, fallback: T): T {
  try {
    const v = localStorage.getItem(key);
    return v === null ? fallback : (JSON.parse(v) as T);
  } catch {
    return fallback;
  }
}
function writeJson(key: string, value: unknown): void {
  try { localStorage.setItem(key, JSON.stringify(value)); } catch { /* storage off */ }
}

// ---- the list ----

function stateText(i: LdItem): string {
  if (i.state === 'done') return ['Готово', bytes(i.size)].filter(Boolean).join(' · ') + ' — перетащите в DaVinci';
  if (isFailed(i.state)) return itemErrorText(i);
  return progressLine(i) || 'В очереди';
}

// A running item's parts go in as texts of their own, so the page's
// translation finds the stage and each figure; the text reads the same.
function fillState(el: Element, i: LdItem): void {
  const parts = isRunning(i.state) ? progressParts(i) : [];
  if (!parts.length) {
    el.textContent = stateText(i);
    return;
  }
  clear(el as HTMLElement);
  parts.forEach((p, k) => el.append(...(k ? [' · '] : []), h('span', {}, p)));
}

function renderTabs(): void {
  clear(tabsBox);
  const c = counts(ui.items);
  const names: [ListFilter, string][] = [['all', 'Все'], ['video', 'Видео'], ['audio', 'Звук'], ['failed', 'Не вышло']];
  for (const [f, label] of names)
    tabsBox.append(h('button', {
      type: 'button', class: 'ld-tab' + (ui.filter === f ? ' active' : ''), 'data-filter': f,
      onclick: () => { ui.filter = f; renderList(); },
    }, label, h('span', { class: 'ld-count' }, String(c[f]))));
  const finished = ui.items.some((i) => !isRunning(i.state));
  tabsBox.append(h('button', {
    type: 'button', class: 'ld-clear', hidden: !finished,
    onclick: () => void cmd.linkdlClearHistory().then(refresh).catch((e) => notify('error', linkFailure(e).text)),
  }, 'Очистить историю'));
}

function row(i: LdItem): HTMLElement {
  const running = isRunning(i.state);
  const thumb = i.thumb ? h('img', { src: convertFileSrc(i.thumb), alt: '', draggable: 'false' }) : icon(i.audio_only ? 'music' : 'footage');
  const bar = h('div', { class: 'ld-bar' }, h('i', { style: `width:${Math.round(Math.min(1, Math.max(0, i.pct)) * 100)}%` }));
  const actions = h('div', { class: 'ld-actions' });
  const act = (title: string, ic: string, run: () => void, name: string) =>
    actions.append(h('button', { type: 'button', class: 'ld-act', title, 'aria-label': title, 'data-act': name, onclick: (e: Event) => { e.stopPropagation(); run(); } }, icon(ic)));
  if (running) act('Отменить', 'close', () => void cmd.linkdlCancel(i.id).catch((e) => notify('error', linkFailure(e).text)), 'cancel');
  if (isFailed(i.state)) act('Повторить', 'update', () => void retry(i), 'retry');
  if (i.state === 'done') {
    act('Показать в папке', 'folder', () => void revealInExplorer(i.path).catch(() => {}), 'reveal');
    act('Скачать ещё раз', 'update', () => void retry(i), 'again');
  }
  if (!running) act('Убрать из списка', 'close', () => void remove(i), 'remove');
  const el = h('div', {
    class: `ld-row is-${i.state}`, 'data-id': i.id, 'data-state': i.state,
    title: i.state === 'done' ? 'Перетащите в DaVinci' : i.url,
  },
  h('div', { class: 'ld-thumb' }, thumb),
  h('div', { class: 'ld-main' },
    h('div', { class: 'ld-title', 'data-user': '' }, i.name || i.title || i.url),
    h('div', { class: 'ld-meta muted' }, [i.site, i.audio_only ? 'Звук' : i.label, i.from !== null || i.to !== null ? segmentLabel(i.from ?? 0, i.to ?? i.duration) : ''].filter(Boolean).join(' · ')),
    (() => { const st = h('div', { class: 'ld-state' + (isFailed(i.state) ? ' is-bad' : '') }); fillState(st, i); return st; })(),
    running ? bar : null),
  actions);
  if (i.state === 'done' && i.path) wireDrag(el, i);
  return el;
}

function renderList(): void {
  renderTabs();
  clear(listBox);
  const shown = filtered(ui.items, ui.filter);
  if (!shown.length) {
    listBox.append(h('div', { class: 'ld-empty muted' }, ui.items.length ? 'Здесь пусто' : 'Здесь появятся скачанные ролики — их можно перетаскивать прямо в DaVinci'));
    return;
  }
  for (const i of shown) listBox.append(row(i));
}

function updateRow(i: LdItem): void {
  const old = listBox.querySelector<HTMLElement>(`.ld-row[data-id="${CSS.escape(i.id)}"]`);
  const before = old?.dataset.state;
  if (old && before === i.state) {
    // Progress only: the numbers change, the row stays (no flicker, no lost hover).
    fillState(old.querySelector('.ld-state')!, i);
    const fill = old.querySelector<HTMLElement>('.ld-bar i');
    if (fill) fill.style.width = `${Math.round(Math.min(1, Math.max(0, i.pct)) * 100)}%`;
    return;
  }
  renderList();
}

async function retry(i: LdItem): Promise<void> {
  try {
    const sent = itemEvents.mark();
    const next = await cmd.linkdlRetry(i.id);
    if (!itemEvents.newerThan(next.id, sent)) ui.items = upsertItem(ui.items, next);
    renderList();
  } catch (e) {
    notify('error', linkFailure(e).text);
  }
}

async function remove(i: LdItem): Promise<void> {
  try {
    await cmd.linkdlRemove([i.id], false);
    ui.items = ui.items.filter((x) => x.id !== i.id);
    renderList();
  } catch (e) {
    notify('error', linkFailure(e).text);
  }
}

// Finished files go to the timeline as the sound library's do: prepared on
// the press, confirmed after a 5 px move, prepared again when the press is
// older than the drag slot keeps it.
function wireDrag(el: HTMLElement, i: LdItem): void {
  el.addEventListener('pointerdown', (down: PointerEvent) => {
    if (down.button !== 0 || (down.target as HTMLElement).closest('button')) return;
    let preparedAt = Date.now();
    let moved = false;
    const ready = prepareDragSequence(i.path).catch(() => null);
    const move = (e: PointerEvent) => {
      if (moved || Math.hypot(e.clientX - down.clientX, e.clientY - down.clientY) < DRAG_MOVE_PX) return;
      moved = true;
      void ready.then(async () => {
        if (dragIsStale(preparedAt, Date.now())) {
          await cancelDrag().catch(() => {});
          await prepareDragSequence(i.path).catch(() => {});
          preparedAt = Date.now();
        }
        await confirmDrag().catch(() => {});
        usage('linkdl_drag', i.audio_only ? 'audio' : 'video');
      });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!moved) void ready.then(() => cancelDrag().catch(() => {}));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
}

// ---- the link and its card ----

function renderOffer(): void {
  clear(offerBox);
  offerBox.hidden = !ui.offer;
  if (!ui.offer) return;
  const link = ui.offer;
  offerBox.append(icon('linkdl'), h('span', { class: 'ld-offer-text' }, 'Скопирована ссылка: ', h('b', {}, link)),
    h('button', { type: 'button', class: 'btn btn-sm btn-accent', onclick: () => { input.value = link; ui.offer = null; renderOffer(); void probe(link); } }, 'Вставить'));
}

async function checkClipboard(): Promise<void> {
  let text = '';
  try { text = await navigator.clipboard.readText(); } catch { return; }
  const seen = readJson<string[]>('linkdl_seen', []);
  const link = clipboardOffer(text, ui.items, seen);
  if (!link || link === input.value.trim()) return;
  writeJson('linkdl_seen', pushSeen(seen, link));
  ui.offer = link;
  renderOffer();
}

async function probe(text: string): Promise<void> {
  const link = text.trim();
  if (!link) return;
  if (!looksLikeLink(link)) { notify('error', NOT_A_LINK); return; }
  const seq = ++ui.probeSeq;
  ui.phase = 'wait';
  ui.board = null;
  renderCard();
  usage('linkdl_probe');
  try {
    const p = await cmd.linkdlProbe(link);
    if (seq !== ui.probeSeq) return; // a newer link came meanwhile
    ui.probe = p;
    const remembered = readJson<number>('linkdl_q', 0);
    const heights = p.qualities.map((q) => q.h);
    const pick = heights.includes(remembered) ? remembered : heights.find((h) => h <= (remembered || Infinity)) ?? heights[0] ?? 0;
    ui.choice = { height: pick, audioOnly: !heights.length, range: null, name: '' };
    ui.phase = 'card';
    usage('linkdl_card', p.site);
    renderCard();
    if (p.has_storyboard) void loadBoard(p.key, seq);
  } catch (e) {
    if (seq !== ui.probeSeq) return;
    const f = linkFailure(e);
    usage('linkdl_probe_fail', probeFailUsage(f, safeHost(link)));
    ui.phase = 'idle';
    renderCard();
    notify('error', f.text);
  }
}

function safeHost(link: string): string {
  try { return new URL(/^https?:\/\//i.test(link) ? link : 'https://' + link).hostname.replace(/^www\./, ''); } catch { return ''; }
}

async function loadBoard(key: string, seq: number): Promise<void> {
  try {
    const b = await cmd.linkdlStoryboard(key);
    if (seq !== ui.probeSeq) return;
    ui.board = b;
    renderRange();
  } catch { /* the range still works by time alone */ }
}

function chip(label: string, sub: string, active: boolean, onclick: () => void, attrs: Record<string, string> = {}): HTMLElement {
  return h('button', { type: 'button', class: 'ld-q' + (active ? ' active' : ''), onclick, ...attrs }, h('b', {}, label), sub ? h('span', {}, sub) : null);
}

let rangeBox: HTMLElement | null = null;

function renderRange(): void {
  if (!rangeBox || !ui.probe) return;
  clear(rangeBox);
  const d = ui.probe.duration;
  if (!(d > 0)) return;
  const on = h('input', { type: 'checkbox', checked: !!ui.choice.range, onchange: () => { ui.choice.range = on.checked ? [0, d] : null; renderRange(); } }) as HTMLInputElement;
  rangeBox.append(h('label', { class: 'ld-range-on' }, on, 'Только отрезок'));
  if (!ui.choice.range) return;
  const [from, to] = ui.choice.range;
  const strip = h('div', { class: 'ld-strip' });
  const b = ui.board;
  if (b) {
    for (let k = 0; k < 10; k++) {
      const f = storyboardFrame(b, (d * (k + 0.5)) / 10);
      const src = f ? b.sheets[f.sheet] : '';
      const cell = h('div', { class: 'ld-frame' });
      if (f && src) {
        cell.style.backgroundImage = `url("${/^https?:/.test(src) ? src : convertFileSrc(src)}")`;
        cell.style.backgroundSize = `${b.cols * 100}% ${b.rows * 100}%`;
        cell.style.backgroundPosition = `${b.cols > 1 ? (f.col / (b.cols - 1)) * 100 : 0}% ${b.rows > 1 ? (f.row / (b.rows - 1)) * 100 : 0}%`;
      }
      strip.append(cell);
    }
  }
  const sel = h('div', { class: 'ld-sel', style: `left:${(from / d) * 100}%;width:${((to - from) / d) * 100}%` });
  strip.append(sel);
  const label = h('span', { class: 'ld-range-label' }, `${segmentLabel(from, to)} · ${clock(to - from)}`);
  const slider = (value: number, set: (v: number) => void, name: string) => {
    const s = h('input', { type: 'range', min: '0', max: String(d), step: '0.1', value: String(value), 'aria-label': name, class: 'ld-slider' }) as HTMLInputElement;
    s.addEventListener('input', () => { set(Number(s.value)); renderRange(); });
    return s;
  };
  rangeBox.append(h('div', { class: 'ld-strip-wrap' }, strip,
    slider(from, (v) => { ui.choice.range = [Math.min(v, to - 0.1), to]; }, 'Начало'),
    slider(to, (v) => { ui.choice.range = [from, Math.max(v, from + 0.1)]; }, 'Конец')), label);
}

async function preview(box: HTMLElement): Promise<void> {
  if (!ui.probe) return;
  clear(box);
  box.append(h('div', { class: 'muted' }, 'Открываю…'));
  try {
    const p = await cmd.linkdlPreview(ui.probe.key);
    clear(box);
    const v = h('video', { src: p.url, controls: true, autoplay: true, playsinline: true }) as HTMLVideoElement;
    v.volume = readJson<number>('linkdl_vol', 0.7);
    v.muted = readJson<boolean>('linkdl_muted', false);
    v.addEventListener('volumechange', () => { writeJson('linkdl_vol', v.volume); writeJson('linkdl_muted', v.muted); });
    box.append(v);
  } catch (e) {
    clear(box);
    box.append(h('div', { class: 'ld-note' }, linkFailure(e).text));
  }
}

function renderCard(): void {
  clear(cardBox);
  rangeBox = null;
  if (ui.phase === 'idle') { cardBox.hidden = true; return; }
  cardBox.hidden = false;
  if (ui.phase === 'wait' || !ui.probe) {
    cardBox.append(h('div', { class: 'ld-wait' }, h('span', { class: 'ld-spin' }), 'Смотрю, что по ссылке…'));
    return;
  }
  const p = ui.probe;
  const qualities = h('div', { class: 'ld-qs' });
  for (const q of p.qualities)
    qualities.append(chip(q.label, [bytes(q.size), q.recode ? `перекодирую ~${clock(q.recode_sec)}` : ''].filter(Boolean).join(' · '),
      !ui.choice.audioOnly && ui.choice.height === q.h, () => { ui.choice.height = q.h; ui.choice.audioOnly = false; renderCard(); }, { 'data-h': String(q.h) }));
  if (p.audio)
    qualities.append(chip('Только звук', [p.audio.codec, bytes(p.audio.size)].filter(Boolean).join(' · '), ui.choice.audioOnly,
      () => { ui.choice.audioOnly = true; renderCard(); }, { 'data-h': 'audio' }));
  const name = h('input', { type: 'text', class: 'ld-name', placeholder: p.title || 'Название файла', value: ui.choice.name, 'aria-label': 'Название файла' }) as HTMLInputElement;
  name.addEventListener('input', () => { ui.choice.name = name.value; });
  const player = h('div', { class: 'ld-player' });
  rangeBox = h('div', { class: 'ld-range' });
  const go = h('button', { type: 'button', class: 'btn btn-accent ld-go', onclick: () => void start(go) }, icon('linkdl'), 'Скачать');
  cardBox.append(
    h('div', { class: 'ld-card-head' },
      h('div', { class: 'ld-card-thumb' }, p.thumb ? h('img', { src: convertFileSrc(p.thumb), alt: '' }) : icon('footage')),
      h('div', { class: 'ld-card-info' },
        h('div', { class: 'ld-card-title', 'data-user': '' }, p.title || p.url),
        h('div', { class: 'muted' }, [p.channel, p.site, p.duration > 0 ? clock(p.duration) : ''].filter(Boolean).join(' · ')),
        h('div', { class: 'ld-card-links' },
          // HLS and DASH alone have nothing the preview plays: no button that can only refuse.
          p.has_preview ? h('button', { type: 'button', class: 'btn btn-sm ld-look', onclick: () => void preview(player) }, 'Посмотреть') : null,
          p.webpage_url ? h('button', { type: 'button', class: 'btn btn-sm', onclick: () => void openUrl(p.webpage_url).catch(() => {}) }, 'Открыть в браузере') : null)),
      h('button', { type: 'button', class: 'ld-close', title: 'Закрыть', 'aria-label': 'Закрыть', onclick: () => { ui.phase = 'idle'; ui.probe = null; ui.probeSeq++; renderCard(); } }, icon('close'))),
    player,
    h('div', { class: 'ld-label' }, 'Качество'), qualities,
    rangeBox,
    h('div', { class: 'ld-foot' }, name, go));
  renderRange();
}

async function start(button: HTMLButtonElement): Promise<void> {
  const p = ui.probe;
  if (!p) return;
  const c = ui.choice;
  const q = p.qualities.find((x) => x.h === c.height);
  button.disabled = true;
  try {
    const sent = itemEvents.mark();
    const item = await cmd.linkdlStart(p.key, startOpts(c, p.title));
    if (!c.audioOnly) writeJson('linkdl_q', c.height);
    usage('linkdl_start', startUsage(c, q?.label ?? ''));
    if (!itemEvents.newerThan(item.id, sent)) ui.items = upsertItem(ui.items, item);
    renderList();
    ui.phase = 'idle';
    ui.probe = null;
    input.value = '';
    renderCard();
  } catch (e) {
    const f = linkFailure(e);
    if (f.kind === 'gone') {
      // The probe expired: read the link again, keep what was chosen.
      const kept = { ...c };
      await probe(p.webpage_url || p.url);
      if (ui.probe) { ui.choice = kept; renderCard(); }
      notify('info', REOPENED);
    } else {
      notify('error', f.text);
    }
  } finally {
    button.disabled = false;
  }
}

// ---- tools and folder ----

function renderTools(): void {
  const t = ui.tools;
  clear(toolsBox);
  toolsBox.hidden = !t || (!t.installing && t.ready && ui.engine && !t.system);
  if (!t || toolsBox.hidden) return;
  if (t.installing) toolsBox.append(h('span', { class: 'ld-spin' }), `Готовлю загрузчик… ${Math.round(t.pct * 100)}%`);
  else if (!t.ready) toolsBox.append(icon('info'), 'Загрузчик поставится сам при первой ссылке', h('button', { type: 'button', class: 'btn btn-sm', onclick: () => void cmd.linkdlToolsUpdate().then(apply).catch((e) => notify('error', linkFailure(e).text)) }, 'Поставить сейчас'));
  else {
    // Ours could not be fetched: the system's yt-dlp, which its package manager keeps current.
    if (t.system) toolsBox.append(h('span', { class: 'ld-tools-line' }, icon('info'), `Загрузчик — системный yt-dlp ${t.ytdlp}, его обновляет менеджер пакетов`));
    if (t.system && t.why) toolsBox.append(h('span', { class: 'ld-tools-line ld-tools-why muted' }, `Свой загрузчик не скачался: ${t.why}`));
    if (!ui.engine) toolsBox.append(h('span', { class: 'ld-tools-line' }, icon('info'), 'Для склейки и перекодирования нужен движок Studio — «Настройки → Модули»'));
  }
}

function renderFolder(): void {
  clear(folderBox);
  folderBox.append(icon('folder'),
    h('button', { type: 'button', class: 'ld-dir', 'data-user': '', title: ui.dir, onclick: () => void openFolder(ui.dir).catch(() => {}) }, ui.dir),
    h('button', { type: 'button', class: 'btn btn-sm', onclick: () => void pickDir() }, 'Изменить'));
}

async function pickDir(): Promise<void> {
  const path = await openFolderDialog(ui.dir).catch(() => null);
  if (!path) return;
  try {
    apply(await cmd.linkdlSetDir(path));
    notify('success', 'Папка сохранения изменена');
  } catch {
    notify('error', 'Эту папку выбрать нельзя — нужна папка на диске');
  }
}

function apply(s: LinkState): void {
  ui.dir = s.dir;
  ui.tools = s.tools;
  ui.engine = s.engine;
  ui.items = s.items;
  renderFolder();
  renderTools();
  renderList();
}

async function refresh(): Promise<void> {
  try { apply(await cmd.linkdlState()); } catch { /* the list keeps what it shows */ }
}

function build(root: HTMLElement): void {
  clear(root);
  input = h('input', { type: 'text', class: 'ld-input', placeholder: 'Вставьте ссылку на видео — YouTube, VK, Rutube и другие', 'aria-label': 'Ссылка на видео', spellcheck: 'false' }) as HTMLInputElement;
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') void probe(input.value); });
  input.addEventListener('paste', () => setTimeout(() => void probe(input.value), 0));
  offerBox = h('div', { class: 'ld-offer', hidden: true });
  cardBox = h('div', { class: 'ld-card', hidden: true });
  listBox = h('div', { class: 'ld-list' });
  tabsBox = h('div', { class: 'ld-tabs' });
  folderBox = h('div', { class: 'ld-folder muted' });
  toolsBox = h('div', { class: 'ld-note', hidden: true });
  root.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Скачать по ссылке'), folderBox),
    h('div', { class: 'ld-paste' }, input, h('button', { type: 'button', class: 'btn btn-accent', onclick: () => void probe(input.value) }, 'Найти')),
    offerBox, toolsBox, cardBox, tabsBox, listBox);
}

async function openScreen(root: HTMLElement): Promise<void> {
  ui.open = true;
  if (!ui.built) {
    ui.built = true;
    screen = root;
    build(screen);
    await refresh();
  }
  void checkClipboard();
}

export function initLinkdl(): void {
  listen<LdItem>('linkdl-item', ({ payload }) => {
    if (!payload || typeof payload.id !== 'string') return;
    const before = ui.items.find((i) => i.id === payload.id)?.state;
    itemEvents.note(payload.id);
    ui.items = upsertItem(ui.items, payload);
    if (before !== payload.state && (payload.state === 'done' || payload.state === 'error')) {
      usage(payload.state === 'done' ? 'linkdl_done' : 'linkdl_error', payload.state === 'done' ? payload.site : payload.err);
      if (!ui.open) notify(payload.state === 'done' ? 'success' : 'error', payload.state === 'done' ? `Скачано: ${payload.title}` : itemErrorText(payload));
    }
    if (ui.built) updateRow(payload);
  });
  listen<LinkToolsStatus>('linkdl-tools', ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    ui.tools = payload;
    if (ui.built) renderTools();
  });
  window.addEventListener('cv-section', (e) => {
    const id = (e as CustomEvent<string>).detail;
    if (id !== 'linkdl') { ui.open = false; return; }
    const root = document.getElementById('screen-linkdl');
    if (root) void openScreen(root);
  });
  window.addEventListener('focus', () => { if (ui.open) void checkClipboard(); });
}
