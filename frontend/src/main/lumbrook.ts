// The Lumbrook screen (subtitles and music for the open DaVinci timeline):
// shown only with the developer switch, which the page mirrors into the ui
// flag "lumbrookage_dev" at start. The screen is a tab bar over the panels
// of LUMBROOK_TABS; tabs share the attached timeline project.
import '../styles/lumbrook.css';
import { h, clear } from '../lib/dom';
import { setUiFlag } from '../commands/settings';
import { subsAttach, type SubsProject } from '../commands/subs';
import { subsErrorText } from '../lib/lumbrook_core';
import { notify } from './services';
import type { LumbrookContext } from './lumbrook_tab';
import { LUMBROOK_TABS } from './lumbrook_tabs';

export const DEV_SWITCH_KEY = 'cv_dev_lumbrookage';
const TAB_KEY = 'am_mode';

function devSwitchOn(): boolean {
  try { return localStorage.getItem(DEV_SWITCH_KEY) === '1'; } catch { return false; }
}

const ui = { built: false, tab: '' };
const listeners: ((p: SubsProject | null) => void)[] = [];
let current: SubsProject | null = null;

const ctx: LumbrookContext = {
  project: () => current,
  setProject(p) {
    current = p;
    for (const fn of listeners) fn(p);
  },
  onProject(fn) { listeners.push(fn); },
  async attach() {
    try {
      const p = await subsAttach();
      ctx.setProject(p);
      return p;
    } catch (e) {
      notify('error', subsErrorText(e), false);
      return null;
    }
  },
};

function showTab(screen: HTMLElement, id: string): void {
  const tab = LUMBROOK_TABS.find((t) => t.id === id) ?? LUMBROOK_TABS[0];
  ui.tab = tab.id;
  try { localStorage.setItem(TAB_KEY, tab.id); } catch { /* storage off */ }
  screen.querySelectorAll<HTMLElement>('.lb-tab').forEach((b) => {
    const on = b.dataset.tab === tab.id;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  });
  screen.querySelectorAll<HTMLElement>('.lb-panel').forEach((p) => (p.hidden = p.dataset.tab !== tab.id));
  tab.shown?.();
}

function build(screen: HTMLElement): void {
  ui.built = true;
  clear(screen);
  screen.classList.add('lb-screen');
  const tabs = h('div', { class: 'lb-tabs', role: 'tablist' });
  const panels: HTMLElement[] = [];
  for (const t of LUMBROOK_TABS) {
    tabs.appendChild(h('button', {
      class: 'lb-tab', type: 'button', role: 'tab', 'data-tab': t.id, onclick: () => showTab(screen, t.id),
    }, t.label));
    const panel = h('div', { class: 'lb-panel', role: 'tabpanel', 'data-tab': t.id, hidden: true });
    panels.push(panel);
  }
  screen.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Люмбрук'), tabs), ...panels);
  LUMBROOK_TABS.forEach((t, i) => t.build(panels[i], ctx));
  let saved = '';
  try { saved = localStorage.getItem(TAB_KEY) ?? ''; } catch { /* storage off */ }
  showTab(screen, saved);
}

export function initLumbrook(): void {
  const on = devSwitchOn();
  setUiFlag('lumbrookage_dev', on).catch(() => {});
  if (!on) return;
  document.querySelector('.rail [data-section="subs"]')?.classList.remove('is-hidden');
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'subs') return;
    const screen = document.getElementById('screen-subs');
    if (!screen) return;
    if (!ui.built) build(screen);
    else showTab(screen, ui.tab);
  });
}
