// The installer page's rules without the DOM: texts by step, the folder as
// shown, and the progress display's easing.

import { errorWords } from '../lib/error_text';

export type Phase = 'welcome' | 'install' | 'done' | 'error';

export const SUBTITLE_FRESH = 'Звуки и музыка для монтажа — прямо на таймлайн DaVinci';
export const SUBTITLE_SAME = 'Эта версия уже установлена — можно поставить заново';
export const SUBTITLE_DONE = 'Вызывайте Studio сочетанием Alt+Q — у курсора, поверх DaVinci';
export const GENERIC_FAILURE = 'Что-то пошло не так. Попробуйте ещё раз';

// What the page says for the engine's failure: its own sentence, never an
// operating system's text ("No space left on device (os error 28)").
export function failureText(e: unknown): string {
  return errorWords(e, undefined, GENERIC_FAILURE);
}

export interface Welcome {
  title: string;
  subtitle: string;
  button: string;
  canChangeFolder: boolean;
}

// An empty `installed` counts as nothing installed.
export function welcomeTexts(installed: string | null, version: string): Welcome {
  if (!installed) {
    return { title: 'Corvanta Studio', subtitle: SUBTITLE_FRESH, button: 'Установить', canChangeFolder: true };
  }
  if (installed === version) {
    return { title: 'Corvanta Studio', subtitle: SUBTITLE_SAME, button: 'Переустановить', canChangeFolder: false };
  }
  return {
    title: 'Corvanta Studio',
    subtitle: `Обновим до версии ${version} — звуки, подборки и настройки останутся`,
    button: 'Обновить',
    canChangeFolder: false,
  };
}

export function installTitle(installed: string | null): string {
  return installed ? 'Обновляем Studio' : 'Устанавливаем Studio';
}

export const WAITING_TEXT = 'Ждём, пока Corvanta Studio закроется…';

// The step text for the progress on screen; the thresholds follow the engine,
// which first asks a running copy to quit (`waiting`) and then reports 4 %.
export function stepText(shown: number, waiting = false): string {
  if (shown < 0.04) return waiting ? WAITING_TEXT : 'Готовим установку…';
  if (shown < 0.9) return 'Распаковываем Studio…';
  if (shown < 0.97) return 'Добавляем ярлыки…';
  return 'Почти готово…';
}

// A long folder of many parts: its first part, "…" and its last two.
export function displayFolder(text: string): string {
  const sep = text.includes('\\') ? '\\' : '/';
  const parts = text.split(sep);
  if (text.length <= 48 || parts.length <= 4) return text;
  return `${parts[0]}${sep}…${sep}${parts.slice(-2).join(sep)}`;
}

// Where the display heads: all the way once done; otherwise the reported
// progress, creeping to 3 % in the first 0.6 s.
export function progressGoal(ok: boolean, p: number, elapsed: number): number {
  if (ok) return 1;
  return Math.max(p, Math.min(0.03, 0.05 * elapsed));
}

// One frame's move toward the goal: at most 50 % a second, slower near it.
export function easeToward(shown: number, goal: number, dt: number): number {
  const gap = goal - shown;
  const step = dt * Math.min(0.5, 0.08 + 2.5 * Math.abs(gap));
  if (Math.abs(gap) <= step) return goal;
  return shown + Math.sign(gap) * step;
}

export function percentShown(shown: number, ok: boolean): number {
  let n = Math.floor(shown * 100);
  if (ok && shown > 0.995) n += 1;
  return Math.min(100, n);
}

// A report that is not a number counts as 0; progress never goes back.
export function nextProgress(p: number, payload: unknown): number {
  const v = typeof payload === 'number' && Number.isFinite(payload) ? payload : 0;
  return Math.max(p, v);
}
