// The audio finder: walks the user's folders for sound and music folders,
// classifies them three at a time, lets the user listen and connect the
// ticked ones to Sound FX, Music or both.
import { h, clear } from '../../lib/dom';
import { convertFileSrc, listen } from '../../ipc';
import * as cmd from '../../commands/sounds';
import { addSplitPath } from '../../commands/settings';
import { fmtDur, pluralRu, type Section } from '../../lib/sound_list';
import { openOverlay } from '../overlay';
import { notify, usage } from '../services';
import { failText, errorWords } from '../../lib/error_text';

type Kind = 'sfx' | 'music' | 'mix';
// The finder counts only folders of ten sounds or more (sfx/audio_finder.cpp,
// kMinLibraryFiles): an empty result says so, a smaller folder is added by hand.
const NOTHING_FOUND = 'Папок со звуками не нашлось. Ищем папки, где не меньше 10 звуков, — папку поменьше добавьте сами';
const KIND_LABEL: Record<Kind, string> = { sfx: 'Звуки', music: 'Музыка', mix: 'Звуки и музыка' };
const NEXT_KIND: Record<Kind, Kind> = { sfx: 'music', music: 'mix', mix: 'sfx' };

interface Found { row: cmd.AudioFindRow; kind: Kind | null; ticked: boolean; open: boolean; shown: number }

let preview: HTMLAudioElement | null = null;

export function openAudioFinder(connected: (sections: Section[]) => Promise<void>): void {
  let running = true;
  const found: Found[] = [];
  const progress = h('div', { class: 'fnd-progress' });
  const counter = h('div', { class: 'fnd-count' }, 'Ищу папки со звуками…');
  const at = h('div', { class: 'fnd-at' });
  const listEl = h('div', { class: 'fnd-list' });
  const connect = h('button', { class: 'btn btn-accent', type: 'button', disabled: true }, 'Подключить');
  const body = h('div', { class: 'fnd' },
    h('h2', {}, 'Найти звуки и музыку'),
    h('p', { class: 'fnd-note' }, 'Studio просмотрит папки «Загрузки», «Музыка», «Документы», «Рабочий стол», «Видео» и подключённые диски.'),
    progress, counter, at, listEl,
    h('div', { class: 'fnd-foot' }, connect));
  const overlay = openOverlay(body, {
    cls: 'fnd-dialog', label: 'Найти звуки и музыку',
    onClose: () => {
      preview?.pause();
      unlisten();
      if (running) cmd.audioFindStop().catch(() => {});
    },
  });
  let lastFiles = 0;
  const unlisten = listen<{ dirs: number; files: number; at: string }>('audio-find-progress', ({ payload }) => {
    if (!payload || !running) return;
    counter.textContent = `Найдено файлов: ${payload.files} · просмотрено папок: ${payload.dirs}`;
    at.textContent = payload.at ?? '';
    // The bar moves in proportion to what was newly found.
    const grow = Math.min(1, (payload.files - lastFiles) / 50);
    lastFiles = payload.files;
    progress.style.setProperty('--grow', String(grow));
    progress.classList.remove('pulse');
    void progress.offsetWidth;
    progress.classList.add('pulse');
  });
  usage('audio_find');

  const drawFound = () => {
    clear(listEl);
    for (const f of found) listEl.appendChild(folderRow(f));
    const n = found.filter((f) => f.ticked && f.kind).length;
    connect.disabled = !n;
    connect.textContent = n ? `Подключить ${n} ${pluralRu(n, 'папку', 'папки', 'папок')}` : 'Подключить';
  };

  const folderRow = (f: Found): HTMLElement => {
    const tick = h('input', { type: 'checkbox', checked: f.ticked, 'aria-label': f.row.name }) as HTMLInputElement;
    tick.onchange = () => { f.ticked = tick.checked; drawFound(); };
    const kindBtn = h('button', {
      class: `fnd-kind${f.kind ? ` is-${f.kind}` : ''}`, type: 'button', disabled: !f.kind,
      onclick: () => { if (f.kind) { f.kind = NEXT_KIND[f.kind]; drawFound(); } },
    }, f.kind ? KIND_LABEL[f.kind] : '…');
    const files = h('div', { class: 'fnd-files', hidden: !f.open });
    const toggleOpen = h('button', { class: 'fnd-open', type: 'button', 'aria-label': 'Файлы', onclick: () => { f.open = !f.open; drawFound(); } }, f.open ? '▾' : '▸');
    if (f.open) void loadFiles(f, files);
    return h('div', { class: 'fnd-row' },
      h('div', { class: 'fnd-row-main' }, toggleOpen, tick,
        h('div', { class: 'fnd-name', title: f.row.path }, h('b', {}, f.row.name), h('span', {}, f.row.parent)),
        h('span', { class: 'fnd-n' }, `${f.row.count}`), kindBtn),
      files);
  };

  const loadFiles = async (f: Found, box: HTMLElement) => {
    try {
      const res = await cmd.audioFindFiles(f.row.path, 0, f.shown);
      const durs = await cmd.audioProbe(res.items.map((i) => i.path)).catch(() => [] as (number | null)[]);
      clear(box);
      res.items.forEach((it, i) => {
        box.appendChild(h('button', {
          class: 'fnd-file', type: 'button',
          onclick: () => {
            preview?.pause();
            preview = new Audio(convertFileSrc(it.path));
            preview.volume = 0.5;
            preview.play().catch(() => {});
          },
        }, h('span', {}, it.rel ? `${it.rel}/${it.name}` : it.name), h('span', { class: 'fnd-dur' }, fmtDur(durs[i]))));
      });
      if (res.total > f.shown) box.appendChild(h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => { f.shown += 10; void loadFiles(f, box); } }, 'Ещё'));
    } catch (e) {
      box.textContent = errorWords(e);
    }
  };

  connect.onclick = async () => {
    const chosen = found.filter((f) => f.ticked && f.kind);
    const sections = new Set<Section>();
    let n = 0;
    for (const f of chosen) {
      try {
        if (f.kind === 'mix') {
          await addSplitPath(f.row.path);
          sections.add('sfx');
          sections.add('music');
        } else {
          await cmd.addSfxPath(f.row.path, f.kind!);
          sections.add(f.kind as Section);
        }
        n++;
      } catch (e) {
        notify('error', failText('Не удалось добавить', e));
      }
    }
    if (n) {
      notify('success', `Подключено: ${n} ${pluralRu(n, 'папка', 'папки', 'папок')}`);
      usage('audio_find_add', String(n));
    }
    overlay.close();
    await connected([...sections]);
  };

  void (async () => {
    let rows: cmd.AudioFindRow[];
    try {
      rows = await cmd.audioFind();
    } catch (e) {
      running = false;
      counter.textContent = failText('Не удалось найти', e);
      return;
    }
    running = false;
    progress.classList.add('done');
    at.textContent = '';
    counter.textContent = rows.length ? `Нашлось папок: ${rows.length}` : NOTHING_FOUND;
    for (const row of rows) found.push({ row, kind: null, ticked: false, open: false, shown: 10 });
    drawFound();
    // Three at a time; likely folders are ticked once classified.
    for (let i = 0; i < found.length && !overlay.closed; i += 3) {
      await Promise.all(found.slice(i, i + 3).map(async (f) => {
        try {
          f.kind = (await cmd.audioFindKind(f.row.path)).kind;
        } catch {
          f.kind = 'sfx';
        }
        if (f.row.likely) f.ticked = true;
      }));
      drawFound();
    }
  })();
}
