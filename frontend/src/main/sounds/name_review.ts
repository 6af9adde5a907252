// The review of names that say nothing ("rec_001", "Новая запись 3"): each
// sound plays while the user picks one of the analysis's suggestions, keeps
// the name or types one; choices go into the section's names, never onto
// the files on disk.
import { h } from '../../lib/dom';
import { convertFileSrc } from '../../ipc';
import { sfxAiNames } from '../../commands/aisearch';
import { isUnclearName, pluralRu, type SoundItem } from '../../lib/sound_list';
import { openOverlay } from '../overlay';
import { notify, usage } from '../services';
import { reloadLibrary, saveMetadata } from './library';
import { errorWords } from '../../lib/error_text';

export function unclearItems(items: SoundItem[], names: Record<string, string>): SoundItem[] {
  return items.filter((it) => !it.cloud && !names[it.key] && isUnclearName(it.raw));
}

export async function openNameReview(): Promise<void> {
  const lib = await reloadLibrary('sfx');
  if (!lib.analysed) {
    notify('info', 'Сначала дождитесь анализа звуков — по нему Studio понимает, что звучит');
    return;
  }
  const todo = unclearItems(lib.items, lib.meta.names ?? {});
  if (!todo.length) {
    notify('info', 'У всех звуков понятные названия');
    return;
  }
  let suggestions: Record<string, unknown[][]> = {};
  try {
    suggestions = (await sfxAiNames(todo.map((it) => it.path))).items ?? {};
  } catch (e) {
    notify('error', errorWords(e));
    return;
  }
  usage('name_review', String(todo.length));
  const audio = new Audio();
  audio.volume = 0.5;
  const chosen = new Map<string, string>();
  let i = 0;
  const body = h('div', { class: 'nrv' });
  const overlay = openOverlay(body, { cls: 'nrv-dialog', label: 'Понятные названия', onClose: () => audio.pause() });

  const finish = async () => {
    audio.pause();
    lib.meta.names = { ...(lib.meta.names ?? {}) };
    for (const [key, name] of chosen) lib.meta.names[key] = name;
    for (const it of lib.items) if (chosen.has(it.key)) it.name = chosen.get(it.key)!;
    try {
      if (chosen.size) await saveMetadata(lib);
    } catch (e) {
      notify('error', errorWords(e));
      return;
    }
    body.replaceChildren(
      h('h2', {}, 'Готово'),
      h('p', {}, `Новое название получили ${chosen.size} ${pluralRu(chosen.size, 'звук', 'звука', 'звуков')}. Файлы на диске остались как были — Studio показывает новые названия только у себя.`),
      h('button', { class: 'btn btn-accent', type: 'button', onclick: () => overlay.close() }, 'Закрыть'));
  };

  const show = () => {
    if (i >= todo.length) {
      void finish();
      return;
    }
    const it = todo[i];
    audio.src = convertFileSrc(it.trim?.path ?? it.path);
    audio.play().catch(() => {});
    const names = (suggestions[it.path] ?? []).map((r) => (Array.isArray(r) ? String(r[0] ?? '') : '')).filter(Boolean).slice(0, 3);
    const pick = (name: string | null) => {
      if (name && name.trim() && name.trim() !== it.raw) chosen.set(it.key, name.trim());
      i++;
      show();
    };
    const own = h('input', { class: 'nrv-own', type: 'text', placeholder: 'Своё название', 'aria-label': 'Своё название' }) as HTMLInputElement;
    own.addEventListener('keydown', (e) => { if (e.key === 'Enter' && own.value.trim()) pick(own.value); });
    body.replaceChildren(
      h('div', { class: 'nrv-step' }, `${i + 1} из ${todo.length}`),
      h('h2', {}, it.raw),
      h('p', { class: 'nrv-sub' }, it.sub),
      h('div', { class: 'nrv-opts' },
        ...names.map((n, k) => h('button', { class: 'btn nrv-opt', type: 'button', onclick: () => pick(n) }, h('kbd', {}, String(k + 1)), n)),
        h('button', { class: 'btn btn-ghost nrv-opt', type: 'button', onclick: () => pick(null) }, h('kbd', {}, '4'), 'Оставить как есть')),
      own,
      h('div', { class: 'nrv-foot' },
        h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => audio.play().catch(() => {}) }, 'Послушать ещё раз'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void finish() }, 'Закончить')));
    body.onkeydown = (e: KeyboardEvent) => {
      if (e.target === own) return;
      const n = Number(e.key);
      if (n >= 1 && n <= names.length) pick(names[n - 1]);
      else if (n === 4) pick(null);
    };
    body.tabIndex = -1;
    body.focus();
  };
  show();
}
