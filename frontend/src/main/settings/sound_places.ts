// Settings panels of the sound library's places: folders, collections, tags.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { getSfxPaths } from '../../commands/sounds';
import { state } from '../frame';
import { addLibraryFolder } from '../folders';
import { card } from './controls';

function sources(): HTMLElement {
  const list = h('ul', { class: 'path-list', id: 'sourceList' });
  const load = async () => {
    clear(list);
    const paths = await getSfxPaths(state.soundSection).catch(() => [] as string[]);
    if (!paths.length) list.append(h('li', { class: 'muted' }, 'Подключённые папки появятся здесь.'));
    for (const p of paths) list.append(h('li', { class: 'path' }, p));
  };
  void load();
  return h('div', {}, list,
    h('button', { class: 'btn btn-sm', type: 'button', id: 'addSource', onclick: async () => { if (await addLibraryFolder(state.soundSection)) void load(); } },
      icon('folder'), 'Добавить папку'));
}

export function soundPlaces(kind: 'sources' | 'collections' | 'tags'): () => HTMLElement {
  const title = { sources: 'Папки', collections: 'Коллекции', tags: 'Теги' }[kind];
  return () => h('div', {}, card(`${title} · ${state.soundSection === 'music' ? 'Музыка' : 'Звуки'}`,
    kind === 'sources' ? sources() : h('p', { class: 'muted' }, kind === 'collections' ? 'Собирайте любимые звуки в коллекции.' : 'Теги помогают находить звуки быстрее.')));
}
