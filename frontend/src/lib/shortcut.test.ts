import { describe, expect, it } from 'vitest';
import { recordStep } from './shortcut';

describe('shortcut recording', () => {
  const press = (key: string, code: string, mods: string = '') => ({
    key, code, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'),
  });
  it.each([
    [press('q', 'KeyQ', 'a'), 'Alt+Q'],
    [press('Q', 'KeyQ', 'sac'), 'Ctrl+Alt+Shift+Q'],
    [press('й', 'KeyQ', 'c'), 'Ctrl+Q'],
    [press('!', 'Digit1', 's'), 'Shift+1'],
    [press('ArrowUp', 'ArrowUp', 'c'), 'Ctrl+Up'],
    [press('ArrowLeft', 'ArrowLeft', 'a'), 'Alt+Left'],
    [press('F5', 'F5'), 'F5'],
    [press(' ', 'Space', 'c'), 'Ctrl+SPACE'],
    [press('Enter', 'Enter', 'a'), 'Alt+ENTER'],
    [press('Tab', 'Tab', 'c'), 'Ctrl+TAB'],
  ])('%o -> %s', (e, want) => expect(recordStep(e)).toEqual({ kind: 'done', shortcut: want }));

  it.each([
    [press('Control', 'ControlLeft', 'c'), 'wait'],
    [press('Alt', 'AltLeft', 'a'), 'wait'],
    [press('Shift', 'ShiftRight', 's'), 'wait'],
    [press('Meta', 'MetaLeft'), 'wait'],
    [press('Escape', 'Escape', 'c'), 'cancel'],
  ])('%o is %s', (e, kind) => expect(recordStep(e).kind).toBe(kind));
});
