// The window frame: title bar, section rail, screens, zoom, window reactions.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { listen, currentWindow } from '../ipc';
import { isDavinciPresent } from '../commands/resolve';
import { getUiZoom, setUiZoom } from '../commands/settings';
import { usageTouch } from '../commands/telemetry';
import { rememberWindowSize, setWindowTransparent } from '../commands/windows';
import { SECTIONS, EMPTY_STATES, CONTEXT_NAMES } from './sections';
import { hooks, leaveScreen, notify, usage } from './services';
import { anyOverlayOpen } from './overlay';
import { normalizeZoom, zoomForKey } from '../lib/zoom';
import { dragStrip, windowButtons } from './window_chrome';
import { addLibraryFolder } from './folders';

export const state = {
  section: 'sfx',
  soundSection: 'sfx' as 'sfx' | 'music',
  lastView: '',
  zoom: 1,
  signedIn: false,
  email: '' as string,
  nickname: '' as string,
  visible: true,
};

const rail = h('nav', { class: 'rail', 'aria-label': 'Разделы' });
const screens = h('main', { class: 'screens' });
export const railFoot = h('div', { class: 'rail-foot' });
export const updateSlot = h('div', { class: 'update-slot' });
export const accountChip = h('button', { class: 'account-chip', type: 'button' });
export const settingsBtn = h('button', { class: 'rail-tool', type: 'button', title: 'Настройки', 'aria-label': 'Настройки' }, icon('settings'));
export const feedbackBtn = h('button', { class: 'rail-tool', type: 'button', title: 'Написать нам', 'aria-label': 'Написать нам' }, icon('feedback'));

function titleBar(): HTMLElement {
  return h('header', { class: 'titlebar', 'data-drag': '1' },
    h('div', { class: 'brand' },
      h('img', { class: 'brand-logo', src: new URL('../assets/logo.png', import.meta.url).href, alt: '' }),
      h('span', { class: 'brand-name' }, 'Corvanta', h('b', {}, ' Studio'))),
    dragStrip('title-drag'),
    windowButtons());
}

function sectionScreen(id: string): HTMLElement {
  const e = EMPTY_STATES[id];
  const def = SECTIONS.find((s) => s.id === id)!;
  return h('section', { class: 'screen', id: `screen-${id}`, 'data-section': id, hidden: true },
    h('div', { class: 'screen-head' },
      h('h1', {}, def.label),
      def.badge ? h('span', { class: 'badge' }, def.badge) : null),
    h('div', { class: 'empty' },
      h('div', { class: 'empty-art' }, icon(def.icon, 'ic empty-ic')),
      h('h2', {}, e.title),
      h('p', {}, e.text),
      e.button ? h('button', {
        class: 'btn btn-accent', type: 'button', id: id === 'sfx' ? 'finderBtn' : null,
        onclick: async () => { if ((await addLibraryFolder(id)) && id !== 'footage') hooks.openSettings('sources'); },
      }, e.button) : null));
}

// ---- the DaVinci banner ----

// Shown while DaVinci Resolve has never run on this computer (its settings
// folder is missing): Studio is of little use without it.
const davinciBanner = h('div', { class: 'dv-banner', role: 'status', hidden: true });

async function recheckDavinci(): Promise<void> {
  let found = false;
  try {
    found = !!(await isDavinciPresent());
  } catch {
    return;
  }
  if (found) {
    davinciBanner.hidden = true;
    notify('success', 'DaVinci Resolve обнаружен!');
  } else notify('info', 'DaVinci Resolve всё ещё не найден. Запустите Resolve хотя бы раз.');
}

function buildDavinciBanner(): void {
  clear(davinciBanner);
  davinciBanner.append(
    icon('info'),
    h('div', { class: 'dv-banner-text' },
      h('b', {}, 'DaVinci Resolve не найден'),
      h('span', {}, 'Studio работает вместе с DaVinci Resolve. Установите его и запустите хотя бы раз — Studio подключится сама.')),
    h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void recheckDavinci() }, 'Проверить снова'),
    h('button', { class: 'icon-btn', type: 'button', title: 'Скрыть', 'aria-label': 'Скрыть', onclick: () => (davinciBanner.hidden = true) }, icon('close')));
}

// One quiet look at start; a failed call shows nothing.
export function checkDavinciAtStart(): void {
  isDavinciPresent().then((found) => {
    if (found === false) davinciBanner.hidden = false;
  }).catch(() => {});
}

export function buildFrame(): void {
  const app = document.getElementById('app')!;
  clear(app);
  for (const s of SECTIONS) {
    const btn = h('button', {
      class: 'rail-btn' + (s.hidden ? ' is-hidden' : ''), type: 'button', 'data-section': s.id, title: s.label,
      onclick: () => showSection(s.id),
    }, icon(s.icon), h('span', { class: 'rail-label' }, s.label),
    s.badge ? h('span', { class: 'rail-badge' }, s.badge) : null,
    s.isNew && !seenNew(s.id) ? h('span', { class: 'rail-new' }, 'Новое') : null);
    rail.appendChild(btn);
    screens.appendChild(sectionScreen(s.id));
  }
  railFoot.append(updateSlot, h('div', { class: 'rail-tools' }, feedbackBtn, settingsBtn), accountChip);
  rail.appendChild(h('div', { class: 'rail-space' }));
  rail.appendChild(railFoot);
  buildDavinciBanner();
  screens.prepend(davinciBanner);
  app.append(titleBar(), h('div', { class: 'body' }, rail, screens));
  // The footage section shows itself in this build.
  rail.querySelector('[data-section="footage"]')?.classList.remove('is-hidden');
}

function seenNew(id: string): boolean {
  try {
    return localStorage.getItem(`cv_new_${id}_seen`) === '1';
  } catch {
    return false;
  }
}

export function showSection(id: string): void {
  if (state.section !== id) leaveScreen(id);
  state.section = id;
  if (id === 'sfx' || id === 'music') state.soundSection = id;
  rail.querySelectorAll<HTMLElement>('.rail-btn').forEach((b) => b.classList.toggle('active', b.dataset.section === id));
  screens.querySelectorAll<HTMLElement>('.screen').forEach((s) => (s.hidden = s.dataset.section !== id));
  window.dispatchEvent(new CustomEvent('cv-section', { detail: id }));
  const badge = rail.querySelector(`[data-section="${id}"] .rail-new`);
  if (badge) {
    badge.remove();
    try { localStorage.setItem(`cv_new_${id}_seen`, '1'); } catch { /* ignore */ }
  }
  reportView();
}

// "view_open" when the visible section changes and nothing covers it.
export function reportView(): void {
  if (anyOverlayOpen() || hooks.isSignInShown()) return;
  const name = state.section.toLowerCase().replace(/[^a-z0-9_]/g, '').slice(0, 20);
  if (!name || name === state.lastView) return;
  state.lastView = name;
  usage('view_open', name);
}

export function sectionLabel(): string {
  return CONTEXT_NAMES[state.section] ?? SECTIONS.find((s) => s.id === state.section)?.label ?? state.section;
}

// ---- zoom ----

// In the desktop shell the view itself is zoomed by the back end, which also
// sets the window's minimum size for the zoom; a plain browser tab zooms the page.
const shellZooms = new URLSearchParams(location.search).has('window');

function applyZoomLocally(z: number): void {
  state.zoom = z;
  document.documentElement.style.setProperty('--ui-zoom', String(z));
  if (!shellZooms) (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(z);
  window.dispatchEvent(new CustomEvent('cv-zoom', { detail: z }));
}

export async function setZoom(z: number): Promise<void> {
  const want = normalizeZoom(z);
  try {
    const applied = await setUiZoom(want);
    applyZoomLocally(normalizeZoom(typeof applied === 'number' ? applied : want));
  } catch {
    applyZoomLocally(want);
  }
  usage('setting_change', 'ui_zoom');
}

export async function initZoom(): Promise<void> {
  try {
    applyZoomLocally(normalizeZoom((await getUiZoom()) ?? 1));
  } catch {
    applyZoomLocally(1);
  }
  document.addEventListener('keydown', (e) => {
    const z = zoomForKey(state.zoom, e);
    if (z === null) return;
    e.preventDefault();
    if (z !== state.zoom) void setZoom(z);
  });
}

// ---- activity and window bookkeeping ----

export function initWindowBookkeeping(): void {
  let lastTouch = 0;
  const touch = () => {
    const now = Date.now();
    if (now - lastTouch < 15_000) return;
    lastTouch = now;
    usageTouch().catch(() => {});
  };
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'mousemove']) window.addEventListener(ev, touch, { passive: true });

  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => rememberWindowSize().catch(() => {}), 700);
  });
  setWindowTransparent(true).catch(() => {});
}

// ---- hotkey failures ----

const told = new Set<string>();
let heldFailures: [number, string][] = [];

export function hotkeyFailures(pairs: unknown): void {
  if (!Array.isArray(pairs)) return;
  const fresh = pairs.filter((p): p is [number, string] => Array.isArray(p) && p.length >= 2 && typeof p[1] === 'string');
  if (!fresh.length) return;
  if (!state.visible) {
    heldFailures.push(...fresh);
    return;
  }
  if (hooks.isSignInShown()) {
    setTimeout(() => hotkeyFailures(fresh), 2000);
    return;
  }
  for (const [which, sc] of fresh) {
    const key = `${which}|${sc}`;
    if (told.has(key)) continue;
    told.add(key);
    const text = which === 2
      ? `Сочетание ${sc} занято другой программой — быстрое меню по нему не открывается. Выберите другое в настройках`
      : `Сочетание ${sc} занято другой программой — Studio по нему не открывается. Выберите другое в настройках`;
    notify('error', text, { label: 'Настройки', run: () => hooks.openSettings('general') });
  }
}

export function initFrameEvents(onShown: () => void): void {
  listen<{ x?: number; y?: number }>('show-anim', ({ payload }) => {
    state.visible = true;
    const root = document.documentElement.style;
    const x = typeof payload?.x === 'number' ? payload.x : window.innerWidth / 2;
    const y = typeof payload?.y === 'number' ? payload.y : window.innerHeight / 2;
    root.setProperty('--mouse-x', `${x}px`);
    root.setProperty('--mouse-y', `${y}px`);
    document.body.classList.remove('show-anim');
    void document.body.offsetWidth;
    document.body.classList.add('show-anim');
    const win = currentWindow();
    void win.focus();
    setTimeout(() => void win.focus(), 50);
    if (heldFailures.length) {
      const held = heldFailures;
      heldFailures = [];
      setTimeout(() => hotkeyFailures(held), 600);
    }
    onShown();
  });
  listen('hotkey-failed', ({ payload }) => hotkeyFailures(payload));
  listen('tray-settings', () => {
    if (!hooks.isSignInShown()) hooks.openSettings('general');
  });
  document.addEventListener('visibilitychange', () => {
    state.visible = document.visibilityState !== 'hidden';
  });
}
