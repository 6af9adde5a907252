// Shortcut recording: modifiers are collected, the first other key completes
// the shortcut as "Ctrl", "Alt", "Shift" (in that order) and the key.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS', 'Hyper', 'Super']);
const ARROWS: Record<string, string> = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

export type RecordStep = { kind: 'cancel' } | { kind: 'wait' } | { kind: 'done'; shortcut: string };

export function keyName(e: KeyPress): string {
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1];
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(e.code);
  if (digit) return digit[1];
  if (ARROWS[e.key]) return ARROWS[e.key];
  if (ARROWS[e.code]) return ARROWS[e.code];
  if (e.key === ' ' || e.code === 'Space') return 'SPACE';
  const name = e.key && e.key !== 'Unidentified' && e.key !== 'Dead' ? e.key : e.code;
  return name.toUpperCase();
}

export function recordStep(e: KeyPress): RecordStep {
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_KEYS.has(e.key)) return { kind: 'wait' };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(keyName(e));
  return { kind: 'done', shortcut: parts.join('+') };
}

// The keys of a stored shortcut text, for showing them as key caps.
export function shortcutKeys(s: string): string[] {
  return s.split('+').map((p) => p.trim()).filter(Boolean);
}
