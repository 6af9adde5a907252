// The whole-computer search: folders that hold footage, likely packs first
// (ticked unless already added), each open to the folder gallery; the
// ticked ones are added as sources with the choice made in the gallery.
import { h, clear } from '../../lib/dom';
import { listen } from '../../ipc';
import * as lib from '../../commands/footage';
import { formatSize } from '../../lib/footage_core';
import { notify, usage } from '../services';
import { openOverlay } from '../overlay';
import { mergeState } from './store';
import { openGallery } from './gallery';
import { failText } from '../../lib/error_text';

export interface FoundFolder {
  path: string; name: string; parent: string; count: number; videos: number; stills: number; bytes: number;
  sample: string[]; hint: string; likely: boolean; added: boolean;
}

let progressTo: ((p: { visited?: number; found?: number; current?: string }) => void) | null = null;
let listening = false;

export function openFind(): void {
  if (!listening) {
    listening = true;
    listen<{ visited?: number; found?: number; current?: string }>('footage-find-progress', ({ payload }) => {
      if (payload) progressTo?.(payload);
    });
  }
  const status = h('div', { class: 'ftf-status' }, h('div', { class: 'ftf-spin' }), h('span', {}, 'Ищу папки с футажами…'));
  const current = h('div', { class: 'ftf-current muted' });
  const list = h('div', { class: 'ftf-list' });
  const stopBtn = h('button', { class: 'btn', type: 'button', onclick: () => lib.footageFindStop().catch(() => {}) }, 'Остановить');
  const addBtn = h('button', { class: 'btn btn-accent', type: 'button', disabled: true }, 'Добавить');
  const body = h('div', { class: 'ftf' }, h('h2', {}, 'Поиск футажей на компьютере'), status, current, list,
    h('div', { class: 'ftf-foot' }, stopBtn, addBtn));
  const overlay = openOverlay(body, {
    cls: 'ftf-dialog', label: 'Поиск футажей',
    onClose: () => { progressTo = null; lib.footageFindStop().catch(() => {}); },
  });
  progressTo = (p) => { if (p.current) current.textContent = p.current; };
  usage('footage_find');

  const ticked = new Set<string>();
  const choice = new Map<string, string[]>();
  const paintAdd = () => {
    (addBtn as HTMLButtonElement).disabled = ticked.size === 0;
    addBtn.textContent = ticked.size ? `Добавить (${ticked.size})` : 'Добавить';
  };

  lib.footageFind().then((raw) => {
    if (overlay.closed) return;
    progressTo = null;
    stopBtn.remove();
    current.textContent = '';
    const found = (Array.isArray(raw) ? raw : []) as FoundFolder[];
    const likely = found.filter((f) => f.likely);
    const others = found.filter((f) => !f.likely);
    clear(status);
    status.append(h('span', {}, found.length ? `Нашлось папок: ${found.length}` : 'Папок с футажами не нашлось'));
    const row = (f: FoundFolder) => {
      if (f.likely && !f.added) ticked.add(f.path);
      const box = h('input', { type: 'checkbox', checked: ticked.has(f.path), disabled: f.added, 'aria-label': f.name }) as HTMLInputElement;
      box.addEventListener('change', () => { if (box.checked) ticked.add(f.path); else ticked.delete(f.path); paintAdd(); });
      const parts = [f.videos ? `видео: ${f.videos}` : '', f.stills ? `картинок: ${f.stills}` : '', formatSize(f.bytes)].filter(Boolean);
      return h('label', { class: 'ftf-row' + (f.added ? ' is-added' : '') }, box,
        h('div', { class: 'ftf-info' },
          h('div', { class: 'ftf-name' }, h('span', { 'data-user': '' }, f.name), f.added ? h('span', { class: 'ftf-added' }, 'уже добавлена') : null),
          h('div', { class: 'ftf-path muted' }, f.path),
          h('div', { class: 'ftf-meta muted' }, parts.join(' · '), f.hint ? ` · ${f.hint}` : '')),
        f.added ? null : h('button', {
          class: 'btn btn-sm', type: 'button', onclick: (e: Event) => {
            e.preventDefault();
            void openGallery({ path: f.path, name: f.name, source: false, exclude: choice.get(f.path), onChoice: (ex) => choice.set(f.path, ex) });
          },
        }, 'Выбрать, что брать…'));
    };
    if (likely.length) list.append(h('div', { class: 'ftf-group' }, 'Похоже на футажи'), ...likely.map(row));
    if (others.length) list.append(h('div', { class: 'ftf-group' }, 'Другие папки'), ...others.map(row));
    paintAdd();
  }).catch((e) => {
    progressTo = null;
    if (overlay.closed) return;
    overlay.close();
    notify('error', failText('Поиск не получился', e));
  });

  addBtn.addEventListener('click', async () => {
    const paths = [...ticked];
    (addBtn as HTMLButtonElement).disabled = true;
    let added = 0;
    for (const p of paths) {
      try {
        const ex = choice.get(p);
        mergeState(ex && ex.length ? await lib.footageAddSourceWith(p, ex) : await lib.footageAddSource(p));
        added++;
      } catch (e) {
        notify('error', failText('Не получилось', e));
      }
    }
    if (added) notify('success', added === 1 ? 'Папка добавлена' : `Папок добавлено: ${added} — Studio готовит превью`);
    overlay.close();
  });
}
