// Files dragged in from the file manager: the panel says what would be added
// and where (the section, a collection or a source folder under the
// pointer), then adds folders in place and copies loose files in.
import { h } from '../../lib/dom';
import { listen } from '../../ipc';
import * as cmd from '../../commands/sounds';
import { cursorInWindow } from '../../commands/windows';
import { pluralRu, soundsWord, toggleInCollection, isInside, type Section } from '../../lib/sound_list';
import { notify, usage, hooks } from '../services';
import { anyOverlayOpen } from '../overlay';
import { cachedLibrary, reloadLibrary, saveMetadata } from './library';
import { afterSourcesChanged, setTab, viewOf } from './screen';
import { errorWords, failText } from '../../lib/error_text';

// Screens that take dropped files themselves when they are shown.
const OWN_DROPS = new Set(['cutout', 'color', 'anim', 'footage', 'subs']);

interface Target { section: Section; coll?: string; dir?: string }

const panel = h('div', { class: 'drop-panel', hidden: true, role: 'status' });
const line1 = h('div', { class: 'drop-title' });
const line2 = h('div', { class: 'drop-line' });
const line3 = h('div', { class: 'drop-note' });
panel.append(line1, line2, line3);

let scan: cmd.SfxDropScan | null = null;
let scanToken = 0;
let shownAt = 0;
let dropping = false;
let poll: ReturnType<typeof setInterval> | null = null;
let target: Target = { section: 'sfx' };
let restTab: { tab: string; since: number } | null = null;
let currentSection: () => string = () => 'sfx';

function defaultSection(): Section {
  const s = currentSection();
  return s === 'music' ? 'music' : s === 'sfx' ? 'sfx' : hooks.soundSection();
}

function open(paths: string[]): void {
  if (!panel.isConnected) document.body.appendChild(panel);
  if (panel.hidden) shownAt = Date.now();
  panel.hidden = false;
  target = { section: defaultSection() };
  line1.textContent = 'Отпустите, чтобы добавить';
  line2.textContent = '';
  line3.textContent = '';
  const token = ++scanToken;
  scan = null;
  cmd.sfxDropScan(paths, target.section).then((r) => {
    if (token !== scanToken) return;
    scan = r;
    describe();
  }).catch(() => {});
  if (!poll) poll = setInterval(() => void pointAt(), 80);
}

function close(): void {
  panel.hidden = true;
  scan = null;
  scanToken++;
  restTab = null;
  if (poll) clearInterval(poll);
  poll = null;
}

// What lies under the pointer: a section button, a collection, a source.
async function pointAt(): Promise<void> {
  const p = await cursorInWindow().catch(() => null);
  if (!p || panel.hidden) return;
  const el = document.elementFromPoint(p[0], p[1]) as HTMLElement | null;
  const next: Target = { section: defaultSection() };
  const rail = el?.closest<HTMLElement>('.rail-btn[data-section]');
  if (rail && (rail.dataset.section === 'sfx' || rail.dataset.section === 'music')) next.section = rail.dataset.section;
  const coll = el?.closest<HTMLElement>('[data-drop-coll]');
  if (coll) next.coll = coll.dataset.dropColl;
  const dir = el?.closest<HTMLElement>('[data-drop-dir]');
  if (dir && scan?.files.length && !scan.folders.length) next.dir = dir.dataset.dropDir;
  const tab = el?.closest<HTMLElement>('.snd-tab[data-tab]');
  const rest = restTab;
  if (tab) {
    if (!rest || rest.tab !== tab.dataset.tab) restTab = { tab: tab.dataset.tab!, since: Date.now() };
    else if (Date.now() - rest.since >= 600) {
      const v = viewOf(next.section);
      if (v) setTab(v, rest.tab as 'lists' | 'src');
      restTab = { tab: rest.tab, since: Infinity };
    }
  } else restTab = null;
  document.querySelectorAll('.is-drop-target').forEach((e) => e.classList.remove('is-drop-target'));
  (coll ?? dir ?? rail)?.classList.add('is-drop-target');
  if (next.section !== target.section || next.coll !== target.coll || next.dir !== target.dir) {
    target = next;
    describe();
  }
}

function nothingNew(s: cmd.SfxDropScan): boolean {
  return !s.folders.some((f) => !f.known && f.n > 0) && !s.files.length;
}

function describe(): void {
  const s = scan;
  if (!s) return;
  const newFolders = s.folders.filter((f) => !f.known && f.n > 0);
  const sounds = newFolders.reduce((a, f) => a + f.n, 0) + s.files.length;
  if (nothingNew(s)) {
    const known = s.folders.some((f) => f.known) || s.known_files > 0;
    line1.textContent = known ? 'Уже в библиотеке' : 'Здесь нет звуков';
    line2.textContent = known ? 'Добавлять нечего' : 'Подойдут wav, mp3, ogg, flac, m4a, видео mp4 и mov — или папки с ними';
    line3.textContent = '';
    return;
  }
  let what: string;
  if (newFolders.length === 1 && !s.files.length) what = `Папка «${newFolders[0].name}» · ${newFolders[0].n} ${soundsWord(newFolders[0].n, target.section)}`;
  else if (!newFolders.length && s.files.length === 1) what = `«${s.files[0].split(/[\\/]/).pop()}»`;
  else {
    const parts: string[] = [];
    if (newFolders.length) parts.push(`${newFolders.length} ${pluralRu(newFolders.length, 'папка', 'папки', 'папок')}`);
    parts.push(`${sounds} ${soundsWord(sounds, target.section)}`);
    what = parts.join(' · ');
  }
  const dirName = target.dir?.split(/[\\/]/).filter(Boolean).pop();
  const where = target.coll ? `→ в подборку «${target.coll}»` : dirName ? `→ в папку «${dirName}»` : target.section === 'music' ? '→ в Music' : '→ в Sound FX';
  line1.textContent = 'Отпустите, чтобы добавить';
  line2.textContent = `${what} ${where}`;
  const notes: string[] = [];
  if (newFolders.length) notes.push('папки останутся на месте');
  if (s.files.length) notes.push(s.videos ? 'файлы скопируются (из видео — только звук)' : 'файлы скопируются');
  if (target.section === 'sfx' && s.long > s.short) notes.push('похоже на музыку — перетащите на Music');
  if (target.section === 'music' && s.short > s.long) notes.push('похоже на звуки — перетащите на Sound FX');
  line3.textContent = notes.length ? notes.join(' · ').replace(/^./, (c) => c.toUpperCase()) : '';
}

async function drop(paths: string[]): Promise<void> {
  const t = target;
  const s = scan ?? (await cmd.sfxDropScan(paths, t.section).catch(() => null));
  if (!s || nothingNew(s)) {
    if (s) describe();
    setTimeout(close, 1200);
    return;
  }
  dropping = true;
  close();
  const added: string[] = [];
  let newPaths: string[] = [];
  let allPaths: string[] = [];
  let failed = 0;
  let same = 0;
  let sourceAdded = '';
  const progressTimer = setTimeout(() => notify('info', s.videos ? 'Добавляю…' : 'Копирую…', false), 400);
  const stopProgress = listen<{ done: number; total: number }>('sfx-import-progress', ({ payload }) => {
    if (!payload) return;
    const el = document.querySelector('#toasts .toast-info:last-child .toast-text');
    if (el) el.textContent = `${s.videos ? 'Добавляю' : 'Копирую'} ${payload.done} из ${payload.total}`;
  });
  try {
    for (const f of s.folders.filter((x) => !x.known && x.n > 0)) {
      try {
        await cmd.addSfxPath(f.path, t.section);
        added.push(f.path);
      } catch {
        failed++;
      }
    }
    if (s.files.length) {
      try {
        const r = await cmd.sfxImportFiles(s.files, t.section, t.dir);
        newPaths = r.new_paths;
        allPaths = r.paths;
        failed += r.failed;
        same = r.same;
        if (r.source_added) sourceAdded = r.dir;
      } catch (e) {
        notify('error', failText('Не удалось добавить', e));
      }
    }
  } finally {
    clearTimeout(progressTimer);
    stopProgress();
    dropping = false;
  }
  usage('drop_import', added.length ? 'folder' : s.videos ? 'video' : 'audio');
  const lib = await reloadLibrary(t.section);
  // A collection target takes every new item and every item under a new folder.
  const collKeys: string[] = [];
  if (t.coll) {
    const fresh = new Set(allPaths);
    for (const it of lib.items) {
      if (fresh.has(it.path) || added.some((f) => isInside(it.path, f))) {
        if (!(lib.meta.folder_associations[it.key] ?? []).includes(t.coll)) collKeys.push(it.key);
        toggleInCollection(lib.meta, it.key, t.coll, true);
      }
    }
    await saveMetadata(lib).catch((e) => notify('error', errorWords(e)));
  }
  const count = added.reduce((a, f) => a + (s.folders.find((x) => x.path === f)?.n ?? 0), 0) + newPaths.length;
  if (!count && failed) {
    notify('error', `Не удалось добавить: ${failed}`);
    return;
  }
  const dirName = t.dir?.split(/[\\/]/).filter(Boolean).pop();
  let text = `Добавлено: ${count} ${soundsWord(count, t.section)}`;
  text += t.coll ? ` · в подборку «${t.coll}»` : dirName ? ` · в папку «${dirName}»` : t.section === 'music' ? ' · в Music' : ' · в Sound FX';
  if (same) text += ` · уже были: ${same}`;
  if (failed) text += ` · не удалось: ${failed}`;
  notify('success', text, {
    label: 'Отменить',
    run: async () => {
      await cmd.sfxImportUndo(newPaths, t.section).catch(() => 0);
      for (const f of [...added, ...(sourceAdded ? [sourceAdded] : [])]) await cmd.removeSfxPath(f, t.section).catch(() => {});
      const l = cachedLibrary(t.section);
      if (l && t.coll) {
        for (const k of collKeys) toggleInCollection(l.meta, k, t.coll, false);
        await saveMetadata(l).catch(() => {});
      }
      await afterSourcesChanged(t.section);
    },
  });
  await afterSourcesChanged(t.section);
}

// Files pasted with Ctrl+V go the way of a drop onto the section.
export async function pasteFiles(paths: string[], section: Section): Promise<void> {
  target = { section };
  scan = await cmd.sfxDropScan(paths, section).catch(() => null);
  if (!scan) return;
  if (nothingNew(scan)) {
    const known = scan.folders.some((f) => f.known) || scan.known_files > 0;
    notify('info', known ? 'Уже в библиотеке' : 'Здесь нет звуков');
    return;
  }
  await drop(paths);
}

type DropPayload = { kind: string; paths?: string[] };

export function initDropPanel(section: () => string, blocked: () => boolean): void {
  currentSection = section;
  listen<DropPayload | string>('cv-drop', ({ payload }) => {
    let p = payload;
    if (typeof p === 'string') {
      try { p = JSON.parse(p) as DropPayload; } catch { return; }
    }
    if (!p || typeof p !== 'object') return;
    if (OWN_DROPS.has(section()) || blocked() || anyOverlayOpen()) return;
    if (p.kind === 'hover' && Array.isArray(p.paths)) open(p.paths);
    else if (p.kind === 'drop' && Array.isArray(p.paths)) void drop(p.paths);
    else if (p.kind === 'cancel') close();
  });
  const activity = () => {
    if (!panel.hidden && !dropping && Date.now() - shownAt > 400) close();
  };
  window.addEventListener('pointerdown', activity);
  window.addEventListener('keydown', activity);
}
