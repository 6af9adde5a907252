// Updates: checks, background download, quiet installation while the user
// is away, and the update card above the account chip.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { listen, windowByLabel, currentWindow } from '../ipc';
import { updCheck, updInstall, updLastError, updPrefetch, updTestIdle, type UpdateInfo } from '../commands/updates';
import { isMissingCommand, notify, usage, hooks } from './services';
import { updateSlot } from './frame';
import {
  FIRST_CHECK_MS, IDLE_MS, PERIODIC_MS, STALE_MS, installErrorText, periodicCheckDue, quietInstallAllowed, readUpdPrefs,
  updStatusText, type UpdPrefs, type UpdState,
} from '../lib/update_core';
import { failText } from '../lib/error_text';

export const upd = {
  prefs: { auto: true, last: 0 } as UpdPrefs,
  state: 'idle' as UpdState,
  error: '',
  info: null as UpdateInfo | null,
  fetchedVersion: '',
  closedVersion: '',
  done: 0,
  total: 0,
  downloading: false,
  lastActive: Date.now(),
  idleLimit: IDLE_MS,
  lastQuietFail: 0,
  busy: () => false,
};
const views = new Set<() => void>();

export function onUpdChange(f: () => void): () => void {
  views.add(f);
  return () => views.delete(f);
}

function changed(): void {
  renderCard();
  for (const f of views) f();
}

function savePrefs(): void {
  try { localStorage.setItem('cv_upd', JSON.stringify(upd.prefs)); } catch { /* ignore */ }
}

export function setAuto(on: boolean): void {
  upd.prefs.auto = on;
  savePrefs();
  usage('setting_change', 'auto_update');
  changed();
}

export function statusText(): string {
  const pct = upd.total > 0 ? Math.floor((upd.done / upd.total) * 100) : null;
  return updStatusText({ state: upd.state, last: upd.prefs.last, version: upd.info?.version ?? '', pct, downloading: upd.downloading, error: upd.error }, Date.now());
}

export function notesText(): string {
  return upd.info?.body?.trim() || 'Исправления и улучшения';
}

export async function checkNow(manual = false): Promise<void> {
  if (upd.state === 'checking' || upd.state === 'installing') return;
  upd.state = 'checking';
  changed();
  try {
    const info = await updCheck();
    upd.prefs.last = Date.now();
    savePrefs();
    if (info && typeof info.version === 'string') {
      upd.info = info;
      upd.state = 'available';
      if (upd.prefs.auto && upd.fetchedVersion !== info.version) void prefetch(info.version);
    } else {
      upd.info = null;
      upd.state = 'latest';
      if (manual) notify('success', 'У вас последняя версия');
    }
  } catch (e) {
    upd.state = isMissingCommand(e) ? 'unavailable' : 'error';
    upd.error = typeof e === 'string' ? e : '';
  }
  changed();
}

async function prefetch(version: string): Promise<void> {
  try {
    await updPrefetch();
    upd.fetchedVersion = version;
  } catch { /* tried again on the next check */ }
}

export async function install(quiet = false): Promise<void> {
  if (upd.state === 'installing') return;
  const before = upd.state;
  upd.state = 'installing';
  upd.downloading = true;
  upd.done = upd.total = 0;
  changed();
  try {
    if (quiet) usage('upd_auto', upd.info?.version ?? '');
    await updInstall(quiet);
    upd.downloading = false;
    changed();
  } catch (e) {
    upd.state = before;
    upd.downloading = false;
    if (quiet) upd.lastQuietFail = Date.now();
    else notify('error', installErrorText(String(e)));
    changed();
  }
}

function renderCard(): void {
  clear(updateSlot);
  const v = upd.info?.version;
  if (!v || upd.closedVersion === v || (upd.state !== 'available' && upd.state !== 'installing')) return;
  const installing = upd.state === 'installing';
  const bar = h('div', { class: 'bar' + (installing && !upd.total ? ' indef' : '') }, h('i', { style: `width:${upd.total ? Math.floor((upd.done / upd.total) * 100) : 0}%` }));
  updateSlot.appendChild(h('div', { class: 'upd-card' },
    h('button', { class: 'upd-x', type: 'button', 'aria-label': 'Скрыть', onclick: () => { upd.closedVersion = v; renderCard(); } }, icon('close')),
    h('div', { class: 'upd-title' }, icon('sparkle'), `Версия ${v}`),
    installing ? h('div', { class: 'upd-status' }, statusText()) : null,
    installing ? bar : h('div', { class: 'upd-actions' },
      h('button', { class: 'btn btn-accent btn-sm', type: 'button', onclick: () => void install(false) }, 'Обновить'),
      h('button', { class: 'link', type: 'button', onclick: () => hooks.openSettings('updates') }, 'Что нового'))));
}

async function idleTick(): Promise<void> {
  try {
    const main = currentWindow();
    const [vis, min, quickVis] = await Promise.all([main.isVisible(), main.isMinimized(), windowByLabel('quick').isVisible()]);
    if ((vis && !min) || quickVis) upd.lastActive = Date.now();
  } catch { /* counts as idle */ }
  const q = {
    auto: upd.prefs.auto, available: upd.state === 'available', fetched: !!upd.info && upd.fetchedVersion === upd.info.version,
    idleMs: Date.now() - upd.lastActive, idleLimitMs: upd.idleLimit, lastQuietFail: upd.lastQuietFail, busy: upd.busy(), now: Date.now(),
  };
  if (quietInstallAllowed(q)) void install(true);
}

export async function initUpdates(): Promise<void> {
  try { upd.prefs = readUpdPrefs(localStorage.getItem('cv_upd')); } catch { /* defaults */ }
  listen<{ done?: number; total?: number }>('upd-progress', ({ payload }) => {
    upd.done = Number(payload?.done) || 0;
    upd.total = Number(payload?.total) || 0;
    changed();
  });
  listen('quick-query', () => (upd.lastActive = Date.now()));
  updLastError().then((e) => {
    if (typeof e === 'string' && e) notify('error', failText('Обновление не установилось', e));
  }).catch(() => {});
  setTimeout(() => { if (upd.prefs.auto) void checkNow(); }, FIRST_CHECK_MS);
  setInterval(() => { if (periodicCheckDue(upd.prefs, Date.now())) void checkNow(); }, PERIODIC_MS);
  let every = 60_000;
  try {
    const n = await updTestIdle();
    if (typeof n === 'number' && n > 0) {
      every = 5_000;
      upd.idleLimit = n * 1000;
    }
  } catch { /* the normal pace */ }
  setInterval(() => void idleTick(), every);
  void STALE_MS;
}
