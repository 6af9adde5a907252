// Settings panel "Хранение": the export folder, where the Corvanta library
// lives, and the sound analysis on disk.
import { h, clear, append } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { kbOrMb } from '../../lib/text';
import { openFolderDialog } from '../../ipc';
import { getLibStore, setLibStore } from '../../commands/lib_store';
import { libMoveErrorText } from '../../lib/lib_store_core';
import { getExportPath, setExportPath } from '../../commands/settings';
import { sfxAiCacheSize, sfxAiClear } from '../../commands/sounds';
import { notify, usage, confirmDialog } from '../services';
import { card, pathField, row } from './controls';
import { errorWords } from '../../lib/error_text';

export function storage(): HTMLElement {
  const exportRow = pathField(getExportPath(), async (p) => {
    await setExportPath(p);
    notify('success', 'Путь экспорта обновлен');
  });
  const libLine = h('p', { class: 'muted' });
  const libBox = h('div', { class: 'row-gap' });
  const loadLib = async () => {
    clear(libBox);
    try {
      const s = await getLibStore();
      libLine.textContent = s?.missing ? 'Диск с Библиотекой не подключён — подключите его или нажмите «Вернуть»' : s?.path || 'Внутри Studio, на системном диске';
      append(libBox,
        h('button', { class: 'btn btn-sm', type: 'button', onclick: async () => { const p = await openFolderDialog(''); if (p) void moveLib(p); } }, icon('folder'), 'Выбрать папку'),
        s?.path ? h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => void moveLib(null) }, 'Вернуть') : null);
    } catch {
      libLine.textContent = 'Место хранения недоступно';
    }
  };
  const moveLib = async (p: string | null) => {
    libLine.textContent = 'Переношу Библиотеку…';
    try {
      await setLibStore(p);
      notify('success', p ? 'Библиотека Corvanta теперь хранится в выбранной папке' : 'Библиотека Corvanta снова хранится внутри Studio');
      usage('lib_store', p ? 'custom' : 'default');
    } catch (e) {
      notify('error', libMoveErrorText(e));
    }
    void loadLib();
  };
  void loadLib();
  const aiLine = h('span', { class: 'muted' }, '…');
  const loadAi = () => sfxAiCacheSize().then((b) => (aiLine.textContent = kbOrMb(Number(b) || 0))).catch(() => (aiLine.textContent = '—'));
  void loadAi();
  return h('div', {},
    card('Папка экспорта', h('p', { class: 'muted' }, 'Сюда Studio сохраняет нарезки, субтитры и картинки'), exportRow),
    card('Библиотека Corvanta', libLine, libBox),
    card('Анализ звуков', row('Размер анализа', null, aiLine),
      h('div', { class: 'row-end' }, h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: async () => {
        if (!(await confirmDialog('Удалить анализ звуков?', 'Studio разберёт папки заново в фоне.'))) return;
        try { await sfxAiClear(); void loadAi(); } catch (e) { notify('error', errorWords(e)); }
      } }, 'Удалить анализ'))));
}
