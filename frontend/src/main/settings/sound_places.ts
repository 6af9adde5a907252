// Settings panels of the sound library's places: folders, collections, tags.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { getSfxSources } from '../../commands/sounds';
import { state } from '../frame';
import { addLibraryFolder } from '../folders';
import { card } from './controls';

// A source whose sounds are shown from its last read.
const AWAY: Record<string, string> = {
  unplugged: 'диск не подключён, звуки видны как были',
  missing: 'папка не найдена, звуки видны как были',
  unreadable: 'нет доступа к папке, звуки видны как были',
};

function sources(): HTMLElement {
  const list = h('ul', { class: 'path-list', id: 'sourceList' });
  const load = async () => {
    clear(list);
    const sources = await getSfxSources(state.soundSection).catch(() => []);
    if (!sources.length) list.append(h('li', { class: 'muted' }, 'Подключённые папки появятся здесь.'));
    for (const s of sources) {
      const note = AWAY[s.state];
      list.append(h('li', { class: note ? 'path is-away' : 'path' }, s.path, note ? h('span', { class: 'muted' }, ` · ${note}`) : ''));
    }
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
