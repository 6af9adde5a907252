// Release notes: the window after an update, and the list in the settings.
import { h } from '../lib/dom';
import { openOverlay } from './overlay';
import { notify, usage } from './services';
import { appVersion } from '../ipc';
import { installedEntries, releaseNotesFor, validEntries, type ChangelogEntry } from '../lib/versions';
import { dayMonth, lowerFirst, plural } from '../lib/text';

declare global { interface Window { CV_CHANGELOG?: unknown } }

export function changelog(): ChangelogEntry[] {
  return validEntries(window.CV_CHANGELOG);
}

export function entryBody(e: ChangelogEntry): HTMLElement {
  const group = (label: string, items?: string[]) =>
    Array.isArray(items) && items.length ? h('div', { class: 'cl-group' }, h('h4', {}, label), h('ul', {}, ...items.map((t) => h('li', {}, String(t))))) : null;
  return h('div', { class: 'cl-entry' },
    group('Новое', e.new), group('Лучше', e.better), group('Исправлено', e.fixed));
}

export function openEntry(e: ChangelogEntry): void {
  openOverlay(h('div', { class: 'news' },
    h('div', { class: 'news-kicker' }, `Версия ${e.v}`, e.date ? ` · ${dayMonth(e.date)}` : ''),
    h('h2', {}, e.title ?? ''),
    entryBody(e)), { cls: 'news-card', label: 'Что нового' });
}

// Once per start, a second after the app is shown.
export function offerReleaseNotes(): void {
  const running = appVersion();
  let stored: string | null = null;
  try {
    stored = localStorage.getItem('last_seen_version');
    localStorage.setItem('last_seen_version', running);
  } catch { /* storage off: nothing to compare */ }
  const d = releaseNotesFor(changelog(), stored, running);
  if (d.kind === 'window') {
    usage('news_show', d.entry.v);
    openEntry(d.entry);
  } else if (d.kind === 'notice') {
    notify('update', `Studio обновилась до ${d.entry.v}: ${lowerFirst(d.entry.title ?? '')}`);
  }
}

export function releaseList(): HTMLElement {
  const list = installedEntries(changelog(), appVersion());
  return h('div', { class: 'cl-list' },
    h('p', { class: 'muted' }, `${list.length} ${plural(list.length, ['версия', 'версии', 'версий'])}`),
    ...list.map((e, i) => h('details', { class: 'cl-item', open: i === 0 },
      h('summary', {},
        h('b', {}, e.v), h('span', {}, e.title ?? ''), e.date ? h('span', { class: 'muted' }, dayMonth(e.date)) : null,
        i === 0 ? h('span', { class: 'pill' }, 'Установлена') : null),
      entryBody(e))));
}
