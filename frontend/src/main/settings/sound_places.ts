// Settings panels of the sound library's places: folders, collections, tags.
import { h } from '../../lib/dom';
import { state } from '../frame';
import { card } from './controls';

export function soundPlaces(kind: 'sources' | 'collections' | 'tags'): () => HTMLElement {
  const title = { sources: 'Папки', collections: 'Коллекции', tags: 'Теги' }[kind];
  return () => h('div', {}, card(`${title} · ${state.soundSection === 'music' ? 'Music' : 'Sound FX'}`,
    h('p', { class: 'muted' }, kind === 'sources' ? 'Подключённые папки появятся здесь.' : kind === 'collections' ? 'Собирайте любимые звуки в коллекции.' : 'Теги помогают находить звуки быстрее.')));
}
