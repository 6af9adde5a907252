// The footage screen's views (the library, and the inbox and stock views of
// their own code): each registers itself once; the switch in the screen's
// head shows one at a time. A new view is one registerFootageView call.
import { h, clear } from '../../lib/dom';

export interface FootageView {
  id: string;
  label: string;
  order: number; // place in the switch, lowest first
  // Builds the view into `host` the first time it is shown.
  mount(host: HTMLElement): void;
  shown?(): void;
  hidden?(): void;
}

const views: FootageView[] = [];
const hosts = new Map<string, HTMLElement>();
const mounted = new Set<string>();
let current = '';
let switchEl: HTMLElement | null = null;
let bodyEl: HTMLElement | null = null;

export function registerFootageView(v: FootageView): void {
  if (views.some((x) => x.id === v.id)) return;
  views.push(v);
  views.sort((a, b) => a.order - b.order);
  if (switchEl) renderSwitch();
}

export function currentFootageView(): string {
  return current;
}

export function buildViewSwitch(switchHost: HTMLElement, body: HTMLElement): void {
  switchEl = switchHost;
  bodyEl = body;
  renderSwitch();
}

function renderSwitch(): void {
  if (!switchEl) return;
  clear(switchEl);
  if (views.length < 2) { switchEl.hidden = true; return; }
  switchEl.hidden = false;
  for (const v of views) {
    switchEl.append(h('button', {
      class: 'ft-view-tab' + (v.id === current ? ' active' : ''), type: 'button', role: 'tab',
      'aria-selected': v.id === current ? 'true' : 'false', 'data-view': v.id, onclick: () => showFootageView(v.id),
    }, v.label));
  }
}

export function showFootageView(id: string): void {
  const v = views.find((x) => x.id === id) ?? views[0];
  if (!v || !bodyEl) return;
  if (current && current !== v.id) {
    views.find((x) => x.id === current)?.hidden?.();
    const old = hosts.get(current);
    if (old) old.hidden = true;
  }
  current = v.id;
  let host = hosts.get(v.id);
  if (!host) {
    host = h('div', { class: `ft-view ft-view-${v.id}`, 'data-view': v.id });
    hosts.set(v.id, host);
    bodyEl.append(host);
  }
  host.hidden = false;
  if (!mounted.has(v.id)) {
    mounted.add(v.id);
    v.mount(host);
  }
  v.shown?.();
  renderSwitch();
}
