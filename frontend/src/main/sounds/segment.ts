// The music screen's loops and best moments: cut from a track on its beats
// into the exports, then shown as the selected part of the player's waveform
// (dragging that part takes the cut file, fades and seam included).
import { musicSegment } from '../../commands/music';
import { revealInExplorer } from '../../commands/desktop';
import { CutGate, cutLabel, fileName, SEGMENT_LENGTHS, segmentHints, type SegmentMode } from '../../lib/segment_core';
import type { Section, SoundItem } from '../../lib/sound_list';
import { dismissNotice, notify, notifyBusy } from '../services';
import { showCut } from './player';
import { fileOf, rowActions } from './screen';
import { errorWords, failText } from '../../lib/error_text';

const gate = new CutGate();

export async function cutSegment(item: SoundItem, section: Section, mode: SegmentMode, sec: number): Promise<void> {
  if (!gate.begin(item.path, mode, sec)) return;
  const busy = notifyBusy(mode === 'loop' ? `Ищу петлю в «${item.name}»…` : `Ищу лучший момент в «${item.name}»…`);
  try {
    const path = await fileOf(section, item);
    if (!path) return;
    const { bpm, title } = segmentHints(item);
    const cut = await musicSegment(path, mode, sec, bpm, title);
    await showCut(item, { start: cut.start, end: cut.end, out: cut.out, label: cutLabel(mode, cut) });
    notify('success', `Готово: ${fileName(cut.out)}`, { label: 'Показать в папке', run: () => void revealInExplorer(cut.out).catch((e) => notify('error', errorWords(e))) });
  } catch (e) {
    notify('error', failText('Не удалось вырезать', e));
  } finally {
    dismissNotice(busy);
    gate.end(item.path, mode, sec);
  }
}

export function initSegments(): void {
  const lengths = (mode: SegmentMode) => SEGMENT_LENGTHS[mode].map((sec) => ({
    label: `${sec} с`, run: (it: SoundItem, s: Section) => cutSegment(it, s, mode, sec),
  }));
  const music = (_: SoundItem, s: Section) => s === 'music';
  rowActions.push(
    { id: 'music_best', label: 'Лучший момент', when: music, choices: lengths('best') },
    { id: 'music_loop', label: 'Петля', when: music, choices: lengths('loop') },
  );
}
