// The plug-ins screen: the account's plug-ins with install, update and the
// on/off switch (the program moves their .drfx files in and out of
// DaVinci's templates), and the shop's feed with a link to each item.
import '../styles/plugins_screen.css';
import { h, clear } from '../lib/dom';
import { getSavedEmail } from '../commands/account';
import { openUrl } from '../commands/desktop';
import * as cmd from '../commands/effects';
import { feedItems, feedLang, pluginRows, type PluginRow } from '../lib/plugins_core';
import { currentLang } from './i18n_dom';
import { notify, usage } from './services';
import { BAD_REPLY_TEXT, plainError, rawText } from '../lib/error_text';

const ui = { built: false, busy: new Set<number>(), loading: false };
let els: { mine: HTMLElement; shop: HTMLElement; status: HTMLElement; refresh: HTMLButtonElement };

function errText(e: unknown): string {
  const text = plainError(e);
  if (text !== rawText(e)) console.warn('command error', rawText(e));
  return text;
}

function rowView(r: PluginRow): HTMLElement {
  const busy = ui.busy.has(r.id);
  const card = h('li', { class: 'plugin-card', 'data-plugin': String(r.id), 'data-state': r.state });
  const art = r.image ? h('img', { class: 'plugin-art', src: r.image, alt: '', loading: 'lazy' }) : h('div', { class: 'plugin-art plugin-art-empty' });
  const info = h('div', { class: 'plugin-info' },
    h('div', { class: 'plugin-title', 'data-user': '' }, r.title),
    h('div', { class: 'plugin-ver muted' }, r.installedVersion !== null ? `Установлена ${r.installedVersion || '—'}` : r.version ? `Версия ${r.version}` : ''));
  const actions = h('div', { class: 'plugin-actions' });
  if (r.state === 'install' || r.state === 'update') {
    const b = h('button', { class: 'btn btn-accent btn-sm plugin-install', type: 'button', disabled: busy || !r.archiveUrl },
      busy ? 'Устанавливаю…' : r.state === 'update' ? `Обновить до ${r.version}` : 'Установить');
    b.addEventListener('click', () => void install(r));
    actions.append(b);
  }
  if (r.state !== 'install') {
    const on = r.state === 'on' || (r.state === 'update' && r.installedVersion !== null);
    const box = h('input', { type: 'checkbox', class: 'plugin-toggle', checked: on, disabled: busy }) as HTMLInputElement;
    box.addEventListener('change', () => void toggle(r, box.checked));
    actions.append(h('label', { class: 'plugin-switch' }, box, h('span', {}, 'Включён')));
  }
  card.append(art, info, actions);
  return card;
}

async function install(r: PluginRow): Promise<void> {
  ui.busy.add(r.id);
  await renderMine();
  try {
    await cmd.installPluginFromUrl(r.id, r.version, r.archiveUrl);
    usage('plugin_install', String(r.id));
    notify('success', `Плагин «${r.title}» установлен. Перезапустите DaVinci, чтобы он появился.`);
  } catch (e) {
    notify('error', errText(e));
  } finally {
    ui.busy.delete(r.id);
    await renderMine();
  }
}

async function toggle(r: PluginRow, on: boolean): Promise<void> {
  ui.busy.add(r.id);
  try {
    await cmd.setPluginEnabled(r.id, on);
    notify('info', on ? `Плагин «${r.title}» включён` : `Плагин «${r.title}» выключен`);
  } catch (e) {
    notify('error', errText(e));
  } finally {
    ui.busy.delete(r.id);
    await renderMine();
  }
}

let lastRows: PluginRow[] = [];

async function renderMine(fetchList = false): Promise<void> {
  if (fetchList) {
    clear(els.mine);
    els.status.textContent = 'Загружаю ваши плагины…';
    let email: string | null = null;
    try { email = await getSavedEmail(); } catch { email = null; }
    if (!email) {
      lastRows = [];
      els.status.textContent = 'Войдите в аккаунт, чтобы увидеть свои плагины.';
      return;
    }
    try {
      lastRows = pluginRows(await cmd.getMyPlugins(email), {});
    } catch (e) {
      lastRows = [];
      els.status.textContent = '';
      els.mine.append(retryLine(`Не удалось загрузить ваши плагины: ${errText(e)}`, () => void renderMine(true)));
      return;
    }
  }
  let installed = {};
  try { installed = await cmd.getInstalledPlugins(); } catch { installed = {}; }
  const mine = lastRows.map((r) => ({ id: r.id, title: r.title, version: r.version, archive_url: r.archiveUrl, image_url: r.image, versions: [] }));
  const rows = pluginRows(mine, installed);
  clear(els.mine);
  els.status.textContent = rows.length ? '' : 'В аккаунте пока нет плагинов.';
  for (const r of rows) els.mine.append(rowView(r));
}

function retryLine(text: string, again: () => void): HTMLElement {
  const b = h('button', { class: 'btn btn-sm', type: 'button' }, 'Повторить');
  b.addEventListener('click', again);
  return h('li', { class: 'plugin-error' }, h('span', {}, text), b);
}

async function renderShop(): Promise<void> {
  clear(els.shop);
  let feed: unknown;
  try {
    feed = await cmd.pluginsFeed(feedLang(currentLang()));
  } catch (e) {
    els.shop.append(retryLine(`Каталог недоступен (${errText(e)})`, () => void renderShop()));
    return;
  }
  const items = feedItems(feed);
  if (!items) {
    els.shop.append(retryLine(`Каталог недоступен (${BAD_REPLY_TEXT})`, () => void renderShop()));
    return;
  }
  if (!items.length) els.shop.append(h('li', { class: 'shop-empty muted' }, 'В каталоге пока пусто — загляните позже'));
  for (const item of items) {
    const card = h('li', { class: 'shop-card', 'data-item': item.id },
      item.poster ? h('img', { class: 'shop-poster', src: item.poster, alt: '', loading: 'lazy' }) : h('div', { class: 'shop-poster plugin-art-empty' }),
      h('div', { class: 'shop-name', 'data-user': '' }, item.name),
      item.owned ? h('span', { class: 'badge' }, 'Куплен') : null);
    if (item.url) {
      const b = h('button', { class: 'btn btn-sm btn-ghost', type: 'button' }, 'Подробнее');
      b.addEventListener('click', () => void openUrl(item.url));
      card.append(b);
    }
    els.shop.append(card);
  }
}

async function load(): Promise<void> {
  if (ui.loading) return;
  ui.loading = true;
  els.refresh.disabled = true;
  try {
    await Promise.all([renderMine(true), renderShop()]);
  } finally {
    ui.loading = false;
    els.refresh.disabled = false;
  }
}

function build(screen: HTMLElement): void {
  clear(screen);
  screen.classList.add('plugins-screen');
  const refresh = h('button', { class: 'btn btn-sm', type: 'button', id: 'pluginsRefresh' }, 'Обновить') as HTMLButtonElement;
  refresh.addEventListener('click', () => void load());
  els = {
    mine: h('ul', { class: 'plugin-list', id: 'pluginsMine' }),
    shop: h('ul', { class: 'shop-list', id: 'pluginsShop' }),
    status: h('p', { class: 'plugins-status muted', id: 'pluginsStatus' }),
    refresh,
  };
  screen.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Плагины'), h('div', { class: 'plugins-tools' }, refresh)),
    h('h2', { class: 'plugins-sub' }, 'Мои плагины'), els.status, els.mine,
    h('h2', { class: 'plugins-sub' }, 'Каталог'), els.shop);
}

export function initPlugins(): void {
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'plugins') return;
    const screen = document.getElementById('screen-plugins');
    if (!screen) return;
    if (!ui.built) {
      ui.built = true;
      build(screen);
      usage('plugins_open');
    }
    void load();
  });
}
