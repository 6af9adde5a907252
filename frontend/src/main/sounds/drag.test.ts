// Dragging a sound out, with the back end stubbed at the page module's
// invoke: a region the back end could not cut goes out as the whole sound,
// and the user is told.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setInvokeTransport } from '../../ipc';
import type { SoundItem } from '../../lib/sound_list';
import { beginDrag, CROP_FAILED_TEXT, DRAG_FAILED_TEXT } from './drag';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let failCrop = false;
let gone = false;

beforeEach(() => {
  calls.length = 0;
  document.body.innerHTML = '';
  setInvokeTransport(async (cmd, args) => {
    calls.push({ cmd, args: args as Record<string, unknown> });
    if (cmd === 'prepare_drag_sequence' && gone) throw 'Файл не найден';
    if (cmd === 'prepare_drag_sequence' && failCrop && (args as { cropStart?: number }).cropStart !== undefined)
      throw 'Кусок не вырезан: пустой кусок; ffmpeg: Invalid data found when processing input';
    return null;
  });
});

const item = { key: 'boom.wav', name: 'boom' } as unknown as SoundItem;

function press(crop = true): void {
  const down = new PointerEvent('pointerdown', { button: 0, clientX: 10, clientY: 10 });
  beginDrag(down, {
    item, section: 'sfx', path: Promise.resolve('/sounds/boom.wav'),
    crop: crop ? { start: 1, duration: 0.5, targetName: 'boom_12345.wav' } : undefined,
  });
  window.dispatchEvent(new PointerEvent('pointermove', { clientX: 40, clientY: 10 }));
}

async function settled(): Promise<void> {
  await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'confirm_drag')).toBe(true));
}

describe('dragging a region', () => {
  it('goes out as the crop when the back end cut it', async () => {
    failCrop = false;
    press();
    await settled();
    expect(calls.map((c) => c.cmd)).toEqual(['prepare_drag_sequence', 'confirm_drag']);
    expect(calls[0].args).toMatchObject({ path: '/sounds/boom.wav', cropStart: 1, cropDuration: 0.5 });
    expect(document.body.textContent).not.toContain(CROP_FAILED_TEXT);
  });

  it('goes out whole, said so, when the back end could not cut it', async () => {
    failCrop = true;
    press();
    await settled();
    expect(calls.map((c) => c.cmd)).toEqual(['prepare_drag_sequence', 'prepare_drag_sequence', 'confirm_drag']);
    expect(calls[1].args).toMatchObject({ path: '/sounds/boom.wav' });
    expect(calls[1].args.cropStart).toBeUndefined();
    expect(document.body.textContent).toContain(CROP_FAILED_TEXT);
  });

  it.each([
    ['the whole sound', false],
    ['a region', true],
  ])('of a file that is gone says so and drags nothing: %s', async (_name, crop) => {
    failCrop = false;
    gone = true;
    try {
      press(crop);
      await vi.waitFor(() => expect(document.body.textContent).toContain(`${DRAG_FAILED_TEXT}: Файл не найден`));
      expect(calls.map((c) => c.cmd)).toEqual(['prepare_drag_sequence']);
      expect(document.body.textContent).not.toContain(CROP_FAILED_TEXT);
    } finally {
      gone = false;
      window.dispatchEvent(new PointerEvent('pointerup'));
    }
  });
});
