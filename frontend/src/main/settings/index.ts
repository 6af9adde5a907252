// The settings window: a searchable list of sections beside the open one.
// Each section is a panel of its own in this folder.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { openOverlay, type OverlayHandle } from '../overlay';
import { t } from '../i18n_dom';
import { sectionLabel } from '../frame';
import { modulesSection } from '../modules';
import { disposeFrom, disposeMark, setCloser } from './controls';
import { general } from './general';
import { windowSection } from './window';
import { colours } from './colours';
import { notifications } from './notifications';
import { storage } from './storage';
import { updates } from './updates';
import { more } from './more';
import { soundPlaces } from './sound_places';

interface Section { id: string; label: string; icon: string; build: () => HTMLElement; isNew?: string }

let handle: OverlayHandle | null = null;
let currentShow: ((id: string) => void) | null = null;

function seen(key: string): boolean {
  try { return localStorage.getItem(key) === '1'; } catch { return true; }
}
function markSeen(key: string): void {
  try { localStorage.setItem(key, '1'); } catch { /* ignore */ }
}

const SECTIONS: Section[] = [
  { id: 'general', label: 'Основные', icon: 'settings', build: general },
  { id: 'window', label: 'Окно', icon: 'window', build: windowSection },
  { id: 'colours', label: 'Цвета', icon: 'palette', build: colours, isNew: 'cv_new_theme_seen' },
  { id: 'notifications', label: 'Уведомления', icon: 'bell', build: notifications, isNew: 'cv_new_notify_seen' },
  { id: 'storage', label: 'Хранение', icon: 'disk', build: storage },
  { id: 'modules', label: 'Модули', icon: 'box', build: modulesSection },
  { id: 'updates', label: 'Обновления', icon: 'update', build: updates },
  { id: 'more', label: 'Ещё', icon: 'dots', build: more },
  { id: 'sources', label: 'Папки', icon: 'folder', build: soundPlaces('sources') },
  { id: 'collections', label: 'Коллекции', icon: 'presets', build: soundPlaces('collections') },
  { id: 'tags', label: 'Теги', icon: 'fonts', build: soundPlaces('tags') },
];

export function isSettingsOpen(): boolean {
  return !!handle && !handle.closed;
}

function close(): void {
  handle?.close();
}
setCloser(close);

// Where the settings button opens: the unseen "new" sections first.
export function defaultSection(): string {
  if (!seen('cv_new_notify_seen')) return 'notifications';
  if (!seen('cv_new_theme_seen')) return 'colours';
  return 'sources';
}

export function openSettings(section?: string): void {
  const want = SECTIONS.find((s) => s.id === section)?.id ?? (section === undefined ? defaultSection() : 'general');
  if (isSettingsOpen() && currentShow) {
    currentShow(want);
    return;
  }
  const list = h('nav', { class: 'set-nav' });
  const content = h('div', { class: 'set-content' });
  const search = h('input', { type: 'search', class: 'set-search', placeholder: 'Поиск в настройках', 'aria-label': 'Поиск в настройках' }) as HTMLInputElement;
  const body = h('div', { class: 'settings' },
    h('aside', { class: 'set-side' }, h('h2', {}, 'Настройки'), h('label', { class: 'search-box' }, icon('search'), search), list),
    content);
  const texts = new Map<string, string>();
  // A section element may carry its own dispose (the modules panel does).
  const disposeOf = (el: Element | null) => (el as (Element & { dispose?: () => void }) | null)?.dispose?.();
  let shownEl: HTMLElement | null = null;
  const show = (id: string) => {
    disposeFrom();
    disposeOf(shownEl);
    const s = SECTIONS.find((x) => x.id === id)!;
    if (s.isNew) {
      markSeen(s.isNew);
      list.querySelector(`[data-id="${id}"] .new`)?.remove();
    }
    list.querySelectorAll<HTMLElement>('.set-link').forEach((b) => b.classList.toggle('active', b.dataset.id === id));
    clear(content);
    shownEl = s.build();
    content.append(h('h2', { class: 'set-title' }, s.label), shownEl);
  };
  for (const s of SECTIONS) {
    list.append(h('button', { class: 'set-link', type: 'button', 'data-id': s.id, onclick: () => show(s.id) },
      icon(s.icon), h('span', {}, s.label), s.isNew && !seen(s.isNew) ? h('span', { class: 'new' }, 'новое') : null));
  }
  // The search matches the visible texts of each section.
  search.addEventListener('input', () => {
    const q = search.value.trim().toLowerCase();
    for (const s of SECTIONS) {
      if (!texts.has(s.id)) {
        // A throw-away copy of the section, read for its texts; whatever it
        // subscribed to goes with it.
        const mark = disposeMark();
        const probe = s.build();
        probe.style.display = 'none';
        document.body.appendChild(probe);
        const vis = [...probe.querySelectorAll<HTMLElement>('*')].filter((e) => !e.hidden && !e.closest('[hidden]'));
        texts.set(s.id, (s.label + ' ' + vis.map((e) => (e.childElementCount ? '' : e.textContent ?? '')).join(' ')).toLowerCase());
        probe.remove();
        disposeFrom(mark);
        disposeOf(probe);
      }
      const btn = list.querySelector<HTMLElement>(`[data-id="${s.id}"]`)!;
      btn.hidden = !!q && !texts.get(s.id)!.includes(q) && !texts.get(s.id)!.includes(t(q).toLowerCase());
    }
  });
  currentShow = show;
  handle = openOverlay(body, { cls: 'settings-card', label: 'Настройки', onClose: () => { disposeFrom(); disposeOf(shownEl); shownEl = null; } });
  show(want);
}

export function settingsContextLabel(): string {
  return sectionLabel();
}
