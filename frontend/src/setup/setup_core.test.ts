import { describe, expect, it } from 'vitest';
import { setErrorLog } from '../lib/error_text';
import {
  GENERIC_FAILURE, WAITING_TEXT, displayFolder, failureText, easeToward, nextProgress, percentShown, progressGoal, stepText, welcomeTexts,
} from './setup_core';

describe('installer page rules', () => {
  it("says the engine's failures in its own words, never the operating system's", () => {
    setErrorLog(() => {});
    const cases: [unknown, string][] = [
      ['No space left on device (os error 28)', GENERIC_FAILURE],
      ['Permission denied', GENERIC_FAILURE],
      [null, GENERIC_FAILURE],
      ['', GENERIC_FAILURE],
      ['Укажите полный путь', 'Укажите полный путь'],
    ];
    for (const [e, shown] of cases) expect(failureText(e)).toBe(shown);
    setErrorLog(null);
  });

  it('chooses the welcome texts by what is installed', () => {
    expect(welcomeTexts(null, '1.0.39')).toMatchObject({ button: 'Установить', canChangeFolder: true });
    expect(welcomeTexts('', '1.0.39')).toMatchObject({ button: 'Установить', canChangeFolder: true });
    expect(welcomeTexts('1.0.39', '1.0.39')).toMatchObject({
      button: 'Переустановить',
      subtitle: 'Эта версия уже установлена — можно поставить заново',
      canChangeFolder: false,
    });
    expect(welcomeTexts('1.0.20', '1.0.39')).toMatchObject({
      button: 'Обновить',
      subtitle: 'Обновим до версии 1.0.39 — звуки, подборки и настройки останутся',
    });
  });

  it('shortens long folders of many parts only', () => {
    const cases: [string, string][] = [
      ['C:\\Users\\video-editor-01\\AppData\\Local\\Corvanta Studio', 'C:\\…\\Local\\Corvanta Studio'],
      ['/home/video-editor-01/.local/share/apps/Corvanta Studio', '/…/apps/Corvanta Studio'],
      ['C:\\Users\\ann\\AppData\\Local\\Corvanta Studio', 'C:\\Users\\ann\\AppData\\Local\\Corvanta Studio'],
      ['D:\\a-very-long-folder-name-that-goes-on\\and on\\Corvanta Studio', 'D:\\a-very-long-folder-name-that-goes-on\\and on\\Corvanta Studio'],
    ];
    for (const [text, shown] of cases) expect(displayFolder(text)).toBe(shown);
  });

  it('names the step by the progress on screen', () => {
    const cases: [number, string][] = [
      [0, 'Готовим установку…'], [0.039, 'Готовим установку…'], [0.04, 'Распаковываем Studio…'],
      [0.899, 'Распаковываем Studio…'], [0.9, 'Добавляем ярлыки…'], [0.97, 'Почти готово…'], [1, 'Почти готово…'],
    ];
    for (const [shown, text] of cases) expect(stepText(shown)).toBe(text);
  });

  it('says it waits for a running copy to quit until the engine moves on', () => {
    expect(stepText(0, true)).toBe(WAITING_TEXT);
    expect(stepText(0.039, true)).toBe(WAITING_TEXT);
    expect(stepText(0.04, true)).toBe('Распаковываем Studio…');
  });

  it('creeps to 3 % before the first report and never goes back', () => {
    expect(progressGoal(false, 0, 0.2)).toBeCloseTo(0.01);
    expect(progressGoal(false, 0, 5)).toBe(0.03);
    expect(progressGoal(false, 0.5, 5)).toBe(0.5);
    expect(progressGoal(true, 0.3, 1)).toBe(1);
    let p = 0;
    for (const report of [0.04, 0.5, 0.2, 'x', null, 0.9]) p = nextProgress(p, report);
    expect(p).toBe(0.9);
    expect(nextProgress(0.3, 'x')).toBe(0.3);
  });

  it('runs from 30 % to the end at no more than half the way a second', () => {
    let shown = 0.3;
    let t = 0;
    let steps = 0;
    while (shown < 1 && steps < 10000) {
      const before = shown;
      shown = easeToward(shown, 1, 0.016);
      expect(shown - before).toBeLessThanOrEqual(0.5 * 0.016 + 1e-12);
      expect(shown).toBeGreaterThan(before);
      t += 0.016;
      steps++;
    }
    expect(shown).toBe(1);
    expect(t).toBeGreaterThanOrEqual(1.4);
    expect(percentShown(0.996, true)).toBe(100);
    expect(percentShown(0.996, false)).toBe(99);
    expect(percentShown(1, true)).toBe(100);
  });
});
