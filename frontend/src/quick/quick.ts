// Window quick: a small search over the sound sections at the pointer. It
// holds no data of its own: every query goes to window main as "quick-query"
// and the list shows what main answers ("quick-results").
import '../styles/quick.css';
import { emit, eventsOpen, listen, currentWindow } from '../ipc';
import { logUsage, usageTouch } from '../commands/telemetry';
import { quickExpand, quickHide, quickIsFront } from '../commands/windows';
import { cancelDrag, confirmDrag, logSfxEvent, prepareDragSequence } from '../commands/sounds';
import {
  clampSize, emptyText, PLACEHOLDERS, QueryGate, QUICK_SECTIONS, readScopes, readSection, readSize,
  withScope, type QuickSection, type Scope, type Scopes,
} from '../lib/quick_core';
import { quickViews, type QuickItem, type QuickViewContext } from './registry';
import { initI18n, setLang } from '../main/i18n_dom';
import { soundRows, stopSound, playSound, cloudPath } from './sound_rows';
import { footageTiles } from './footage_tiles';
import { readStorage, writeStorage } from '../lib/storage';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const input = $<HTMLInputElement>('qIn');
const list = $('qList');
const emptyBox = $('qEmpty');
const scopeBtn = $('qScope');
const scopeBox = $('qDd');

quickViews.sfx = soundRows;
quickViews.music = soundRows;
quickViews.footage = footageTiles;

const state = {
  section: null as QuickSection | null,
  shownSection: 'sfx' as QuickSection,
  scopes: {} as Scopes,
  items: [] as QuickItem[],
  selected: -1,
  volume: 0.3,
  lang: 'ru',
  hiding: false,
  dragging: false,
  answered: false,
  last: null as null | { q: string; lib: number; sem: boolean; scanning: boolean; total: number; scope: Scope | null },
};
const gate = new QueryGate();


function usage(event: string, payload = ''): void {
  logUsage(event, payload.slice(0, 255)).catch(() => {});
}

// Both windows share browser storage, so the quick page follows the
// language the main window chose.
function applyLanguage(): void {
  state.lang = readStorage('app_lang') === 'en' ? 'en' : 'ru';
  document.documentElement.lang = state.lang;
}

function section(): QuickSection {
  return state.section ?? state.shownSection;
}

function drawSections(): void {
  document.querySelectorAll<HTMLElement>('.q-secs [data-sec]').forEach((b) => b.classList.toggle('active', b.dataset.sec === section()));
  input.placeholder = PLACEHOLDERS[section()];
  const sc = state.scopes[section()];
  scopeBtn.textContent = sc ? sc.name || 'Избранное' : 'Везде';
  scopeBtn.classList.toggle('active', !!sc);
}

// ---- queries ----

let typingTimer: ReturnType<typeof setTimeout> | null = null;
let usageTimer: ReturnType<typeof setTimeout> | null = null;
let loadingTimer: ReturnType<typeof setTimeout> | null = null;

function query(open: boolean): void {
  const id = gate.next();
  state.answered = false;
  void emit('quick-query', { id, q: input.value.trim(), section: state.section, scopes: state.scopes, open });
  if (loadingTimer) clearTimeout(loadingTimer);
  loadingTimer = setTimeout(() => {
    if (!state.answered && !state.items.length) showEmpty({ text: 'Studio ещё загружается…' });
  }, 1500);
}

input.addEventListener('input', () => {
  if (typingTimer) clearTimeout(typingTimer);
  typingTimer = setTimeout(() => query(false), 60);
  if (usageTimer) clearTimeout(usageTimer);
  const q = input.value.trim();
  if (q.length >= 3) usageTimer = setTimeout(() => usage('quick_search', q.slice(0, 100)), 1500);
});

interface Results {
  id: number; q: string; total?: number; section?: string; vol?: number; lib?: number; lang?: string; sem?: boolean;
  scanning?: boolean; scope?: Scope | null; items?: QuickItem[]; append?: boolean;
}

listen<Results>('quick-results', ({ payload }) => {
  if (!payload || !gate.accepts(payload.id)) return;
  state.answered = true;
  const items = Array.isArray(payload.items) ? payload.items : [];
  if (payload.append) {
    if (!items.length) {
      if (state.last) state.last.sem = false;
      if (!state.items.length) drawList();
      return;
    }
    const have = new Set(state.items.map((i) => i.key));
    state.items.push(...items.filter((i) => !have.has(i.key)));
    if (state.last) state.last.sem = false;
    drawList();
    return;
  }
  const sec = readSection(payload.section ?? null);
  if (sec) state.shownSection = sec;
  if (typeof payload.vol === 'number') state.volume = payload.vol;
  if (payload.lang === 'en' || payload.lang === 'ru') state.lang = payload.lang;
  const scope = payload.scope && payload.scope.k !== 'all' ? payload.scope : null;
  state.last = { q: payload.q ?? '', lib: payload.lib ?? 0, sem: !!payload.sem, scanning: !!payload.scanning, total: payload.total ?? 0, scope };
  state.items = items;
  state.selected = items.length ? 0 : -1;
  list.scrollTop = 0;
  drawSections();
  drawList();
});

function stopAll(): void {
  stopSound();
  for (const v of Object.values(quickViews)) v.stop?.();
}

function showEmpty(e: { text: string; open?: boolean; everywhere?: boolean }): void {
  emptyBox.hidden = false;
  emptyBox.replaceChildren(document.createTextNode(e.text));
  if (e.open) emptyBox.appendChild(button('q-open', 'Открыть Studio', () => void expand()));
  if (e.everywhere) emptyBox.appendChild(button('q-open', 'Искать везде', () => chooseScope(null)));
}

function button(cls: string, text: string, onclick: () => void): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  b.onclick = onclick;
  return b;
}

const ctx: QuickViewContext = {
  selected: () => state.selected,
  select: (i) => {
    state.selected = i;
    markSelected();
  },
  drag: (e, item, path, onClick) => startDrag(e, item, path, onClick),
  fav: (item, on) => {
    item.fav = on;
    void emit('quick-fav', { key: item.key, section: state.shownSection, on });
  },
  volume: () => state.volume,
};

function drawList(): void {
  list.replaceChildren();
  const l = state.last;
  if (!state.items.length) {
    list.hidden = true;
    if (l) showEmpty(emptyText({ ...l, section: state.shownSection, lang: state.lang }));
    return;
  }
  list.hidden = false;
  emptyBox.hidden = true;
  (quickViews[state.shownSection] ?? soundRows).draw(list, state.items, ctx);
  markSelected();
}

function markSelected(): void {
  list.querySelectorAll<HTMLElement>('[data-i]').forEach((el) => {
    const on = Number(el.dataset.i) === state.selected;
    el.classList.toggle('is-selected', on);
    if (on) el.scrollIntoView({ block: 'nearest' });
  });
}

// ---- dragging out ----

function startDrag(e: PointerEvent, item: QuickItem, path: () => Promise<string | null>, onClick: () => void): void {
  if (e.button !== 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let moved = false;
  // A sound that can't go (its file is gone) starts no drag to wait for.
  const ready = path().then(async (p) => {
    if (!p) return false;
    return prepareDragSequence(p, undefined, undefined).then(() => true, (err) => {
      console.warn('prepare_drag_sequence', err);
      return false;
    });
  });
  const move = (ev: PointerEvent) => {
    if (moved || Math.hypot(ev.clientX - x0, ev.clientY - y0) < 5) return;
    moved = true;
    state.dragging = true;
    dragged = { item, section: state.shownSection };
    stopAll();
    void ready.then((ok) => {
      if (ok) confirmDrag().catch(() => {});
      else if (dragged?.item === item) { dragged = null; state.dragging = false; }
    });
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    if (moved) return;
    void ready.then((ok) => { if (ok) cancelDrag().catch(() => {}); });
    onClick();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

let dragged: { item: QuickItem; section: QuickSection } | null = null;

listen<{ dropped?: boolean }>('cv-drag-done', ({ payload }) => {
  const d = dragged;
  dragged = null;
  state.dragging = false;
  if (!d || !payload?.dropped) return;
  usage('quick_drag', d.section);
  if (d.section === 'footage') {
    usage('footage_drag', 'quick');
    void emit('quick-footage-used', { id: d.item.key });
  } else {
    const legacy = typeof d.item.name === 'string' ? d.item.name : undefined;
    logSfxEvent(d.item.key, 'drag', undefined, legacy).catch(() => {});
  }
  void hide();
});

// ---- sections and scopes ----

function setSection(s: QuickSection): void {
  state.section = s;
  state.shownSection = s;
  writeStorage('cv_quick_sec', s);
  usage('quick_section', s);
  closeScopes();
  drawSections();
  query(true);
}

document.querySelectorAll<HTMLElement>('.q-secs [data-sec]').forEach((b) =>
  b.addEventListener('click', () => setSection(b.dataset.sec as QuickSection)));

interface ScopeRow { k: string; id: string; name: string; n: number; title?: string; lvl?: number }

scopeBtn.addEventListener('click', () => {
  if (!scopeBox.hidden) return closeScopes();
  scopeBox.hidden = false;
  scopeBox.replaceChildren(document.createTextNode('…'));
  void emit('quick-scopes', { section: section() });
});

listen<{ section: string; total: number; scopes: ScopeRow[] }>('quick-scopes-res', ({ payload }) => {
  if (!payload || scopeBox.hidden || payload.section !== section()) return;
  scopeBox.replaceChildren();
  const row = (label: string, n: number, on: boolean, pick: () => void, lvl = 0, title = '') => {
    const b = button(`q-sc${on ? ' active' : ''}${lvl ? ' q-sc-sub' : ''}`, '', pick);
    b.append(span('q-sc-name', label), span('q-sc-n', String(n)));
    if (title) b.title = title;
    scopeBox.appendChild(b);
  };
  const cur = state.scopes[section()];
  row('Везде', payload.total, !cur, () => chooseScope(null));
  const heading = (t: string) => scopeBox.appendChild(span('q-sc-head', t));
  const rows = Array.isArray(payload.scopes) ? payload.scopes : [];
  const pick = (r: ScopeRow) => () => chooseScope({ k: r.k, id: r.id, name: r.name });
  const is = (r: ScopeRow) => !!cur && cur.k === r.k && cur.id === r.id;
  for (const r of rows.filter((r) => r.k === 'fav' || r.k === 'inbox')) row(r.k === 'fav' ? 'Избранное' : 'Недавние', r.n, is(r), pick(r));
  const colls = rows.filter((r) => r.k === 'coll');
  if (colls.length) heading('Подборки');
  for (const r of colls) row(r.name, r.n, is(r), pick(r));
  const dirs = rows.filter((r) => r.k === 'dir');
  if (dirs.length) heading('Папки');
  for (const r of dirs) row(r.name, r.n, is(r), pick(r), r.lvl ?? 0, r.title ?? '');
});

function span(cls: string, text: string): HTMLSpanElement {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  return s;
}

const SCOPE_USAGE: Record<string, string> = { fav: 'fav', coll: 'collection', dir: 'source', inbox: 'recent' };

function chooseScope(scope: Scope | null): void {
  const s = section();
  state.scopes = withScope(state.scopes, s, scope);
  writeStorage('cv_quick_scope', JSON.stringify(state.scopes));
  usage('quick_folder', `${scope ? SCOPE_USAGE[scope.k] ?? scope.k : 'all'}:${s}`);
  closeScopes();
  drawSections();
  query(false);
}

function closeScopes(): void {
  scopeBox.hidden = true;
  scopeBox.replaceChildren();
}

// ---- keys ----

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (!scopeBox.hidden) closeScopes();
    else void hide();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && e.target !== input)) {
    if (!state.items.length) return;
    e.preventDefault();
    const view = quickViews[state.shownSection] ?? soundRows;
    const moved = view.move?.(list, state.selected, e.key);
    const step = e.key === 'ArrowDown' || e.key === 'ArrowRight' ? 1 : -1;
    ctx.select(moved ?? Math.min(state.items.length - 1, Math.max(0, state.selected + step)));
  } else if (e.key === 'Enter') {
    const it = state.items[state.selected];
    if (it) (quickViews[state.shownSection] ?? soundRows).play?.(it);
  } else if (e.key === 'Tab') {
    e.preventDefault();
    const i = QUICK_SECTIONS.indexOf(section());
    setSection(QUICK_SECTIONS[(i + (e.shiftKey ? QUICK_SECTIONS.length - 1 : 1)) % QUICK_SECTIONS.length]);
  }
});

document.addEventListener('contextmenu', (e) => {
  if (!(e.target as HTMLElement).closest('input, textarea')) e.preventDefault();
});

// ---- the window ----

async function hide(): Promise<void> {
  if (state.hiding) return;
  state.hiding = true;
  stopAll();
  closeScopes();
  await quickHide().catch(() => {});
  state.hiding = false;
}

async function expand(): Promise<void> {
  stopAll();
  state.hiding = true;
  await currentWindow().hide();
  await quickExpand().catch(() => {});
  state.hiding = false;
}

$('qExp').addEventListener('click', () => void expand());
$('qExp').title = 'Открыть всё окно Studio';

listen('quick-open', () => {
  usage('quick_open');
  input.value = '';
  closeScopes();
  document.body.classList.remove('q-opening');
  void document.body.offsetWidth;
  document.body.classList.add('q-opening');
  input.focus();
  setTimeout(() => input.focus(), 50);
  query(true);
});

window.addEventListener('blur', () => {
  setTimeout(async () => {
    if (state.dragging || state.hiding) return;
    const front = await quickIsFront().catch(() => true);
    if (!front) void hide();
  }, 120);
});

// Three handles; the size is kept at the end of a resize.
function resizeHandle(cls: string, dx: boolean, dy: boolean): void {
  const el = document.querySelector<HTMLElement>(cls);
  el?.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    const x0 = e.screenX;
    const y0 = e.screenY;
    const w0 = window.innerWidth;
    const h0 = window.innerHeight;
    let size = clampSize(w0, h0);
    const move = (ev: PointerEvent) => {
      size = clampSize(dx ? w0 + ev.screenX - x0 : w0, dy ? h0 + ev.screenY - y0 : h0);
      void currentWindow().setSize({ width: size.w, height: size.h });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      writeStorage('cv_quick_size', JSON.stringify(size));
      usage('quick_resize', `${size.w}x${size.h}`);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
}
resizeHandle('.q-rs-r', true, false);
resizeHandle('.q-rs-b', false, true);
resizeHandle('.q-rs-c', true, true);

let lastTouch = 0;
for (const ev of ['pointerdown', 'keydown', 'wheel', 'pointermove']) {
  window.addEventListener(ev, () => {
    const now = Date.now();
    if (now - lastTouch < 15_000) return;
    lastTouch = now;
    usageTouch().catch(() => {});
  }, { passive: true });
}

// ---- start ----

applyLanguage();
initI18n();
window.addEventListener('storage', (e) => {
  if (e.key !== 'app_lang') return;
  applyLanguage();
  setLang(state.lang === 'en' ? 'en' : 'ru', false);
});
state.section = readSection(readStorage('cv_quick_sec'));
state.shownSection = state.section ?? 'sfx';
state.scopes = readScopes(readStorage('cv_quick_scope'));
const size = readSize(readStorage('cv_quick_size'));
if (size) void currentWindow().setSize({ width: size.w, height: size.h });
drawSections();
document.body.classList.add('q-ready');
// A page opened without the hotkey (a browser tab, a test) starts listed,
// once it can hear the answer.
void eventsOpen().then(() => query(true));

export { playSound, cloudPath };
