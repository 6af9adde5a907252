// The footage settings: the preview cache's limit and size, preparing the
// whole library, clearing the cache.
import { h } from '../../lib/dom';
import { footageCacheClear, footagePrepareAll, footageSetCacheLimit } from '../../commands/previews';
import { formatSize } from '../../lib/footage_core';
import { notify } from '../services';
import { openOverlay } from '../overlay';
import { store, watch } from './store';
import { failText } from '../../lib/error_text';

export const CACHE_LIMITS_GB = [2, 5, 10, 20];

export function openFootageSettings(): void {
  const limit = h('select', { class: 'fts-limit', 'aria-label': 'Место под превью' },
    ...CACHE_LIMITS_GB.map((gb) => h('option', { value: gb }, `${gb} ГБ`))) as HTMLSelectElement;
  const all = h('input', { type: 'checkbox', class: 'fts-all' }) as HTMLInputElement;
  const used = h('div', { class: 'fts-used muted' });
  const clearBtn = h('button', { class: 'btn', type: 'button' }, 'Очистить кэш превью');
  const body = h('div', { class: 'fts' }, h('h2', {}, 'Настройки футажей'),
    h('label', { class: 'fts-row' }, h('span', {}, 'Место под превью'), limit),
    used,
    h('label', { class: 'fts-row' }, h('span', {}, 'Готовить превью для всей библиотеки заранее'), all),
    h('div', { class: 'fts-note muted' }, 'Листание и видео открываются сразу, но кэш растёт быстрее.'),
    h('div', { class: 'fts-row' }, clearBtn));

  const paint = () => {
    const s = store.state;
    if (!s) return;
    const gb = Math.round(s.cache_limit / 2 ** 30);
    limit.value = String(CACHE_LIMITS_GB.includes(gb) ? gb : 5);
    all.checked = s.all;
    used.textContent = `Занято ${formatSize(s.cache_bytes)} из ${formatSize(s.cache_limit)}` + (s.full ? ' — кэш заполнен' : '');
  };
  const stop = watch((what) => { if (what === 'state') paint(); });
  openOverlay(body, { cls: 'fts-dialog', label: 'Настройки футажей', onClose: stop });
  paint();

  limit.addEventListener('change', async () => {
    const was = store.state ? Math.round(store.state.cache_limit / 2 ** 30) : 5;
    try { await footageSetCacheLimit(Number(limit.value)); } catch (e) {
      notify('error', failText('Не получилось', e));
      limit.value = String(was);
    }
  });
  all.addEventListener('change', async () => {
    try { await footagePrepareAll(all.checked); } catch (e) {
      notify('error', failText('Не получилось', e));
      all.checked = !all.checked;
    }
  });
  clearBtn.addEventListener('click', async () => {
    try {
      const freed = await footageCacheClear();
      notify('success', `Кэш очищен: ${formatSize(freed)}`);
    } catch (e) { notify('error', failText('Не получилось', e)); }
  });
}
