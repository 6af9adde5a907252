// Dragging a sound out of the list (or a selected part of its waveform) to
// the timeline: prepare on press, confirm once the pointer moved, cancel and
// play when it did not; "cv-drag-done" counts the drag.
import { listen } from '../../ipc';
import * as cmd from '../../commands/sounds';
import type { Section, SoundItem } from '../../lib/sound_list';
import { plainError } from '../../lib/error_text';
import { notify, usage } from '../services';
import { stop } from './player';

export const CROP_FAILED_TEXT = 'Выделенный кусок не вырезался — перетаскиваю весь звук';
export const DRAG_FAILED_TEXT = 'Звук не перетаскивается';

interface Active { item: SoundItem; section: Section; crop: boolean; way: string; confirmed: boolean }
let active: Active | null = null;

export interface DragStart {
  item: SoundItem;
  section: Section;
  path: Promise<string | null>;
  crop?: { start: number; duration: number; targetName: string };
  way?: string;
  onClick?: () => void;
}

export function dragRunning(): boolean {
  return !!active?.confirmed;
}

export function beginDrag(e: PointerEvent, d: DragStart): void {
  if (e.button !== 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  const limit = d.crop ? 10 : 5;
  const me: Active = { item: d.item, section: d.section, crop: !!d.crop, way: d.way ?? 'list', confirmed: false };
  active = me;
  // The whole sound, or why it can't go (a file that is gone, say).
  const whole = async (path: string): Promise<boolean> => {
    try {
      await cmd.prepareDragSequence(path);
      return true;
    } catch (e) {
      if (active === me) notify('error', `${DRAG_FAILED_TEXT}: ${plainError(e)}`);
      return false;
    }
  };
  let prepared: Promise<boolean> = d.path.then(async (path) => {
    if (!path || active !== me) return false;
    if (!d.crop) return whole(path);
    try {
      await cmd.prepareDragSequence(path, d.crop.start, d.crop.duration, d.crop.targetName);
    } catch (e) {
      // A file that is gone is said at once; a region that could not be
      // cut goes out as the whole sound, said so.
      console.warn('prepare_drag_sequence', e);
      if (active !== me) return false;
      if (/^Файл не/.test(plainError(e, ''))) {
        notify('error', `${DRAG_FAILED_TEXT}: ${plainError(e)}`);
        return false;
      }
      me.crop = false;
      notify('info', CROP_FAILED_TEXT);
      return whole(path);
    }
    return true;
  }).catch(() => false);
  const move = (ev: PointerEvent) => {
    if (me.confirmed || Math.hypot(ev.clientX - x0, ev.clientY - y0) <= limit) return;
    me.confirmed = true;
    stop();
    void prepared.then((ok) => { if (ok && active === me) cmd.confirmDrag().catch(() => {}); });
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    if (me.confirmed) return;
    if (active === me) active = null;
    prepared = prepared.then((ok) => { if (ok) cmd.cancelDrag().catch(() => {}); return false; });
    d.onClick?.();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

export function initDragDone(): void {
  listen<{ dropped?: boolean }>('cv-drag-done', ({ payload }) => {
    const a = active;
    active = null;
    if (!a || !a.confirmed || !payload?.dropped) return;
    usage(a.section === 'music' ? 'music_drag' : 'sfx_drag', a.crop ? 'crop' : a.way);
    if (a.item.cloud) usage('lib_use', a.item.cloud.file);
    else if (a.crop) usage('crop_use', a.section);
    cmd.logSfxEvent(a.item.key, 'drag', a.item.cloud ? 'cloud' : 'sound').catch((e) => console.warn('log_sfx_event', e));
  });
}
