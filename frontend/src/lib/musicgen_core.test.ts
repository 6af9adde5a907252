import { describe, expect, it } from 'vitest';
import { chooseQuality, expectedSecs, fadeOut, generatedPaths, generationError, learnSpeed, readOptions, readSpeeds } from './musicgen_core';

describe('music generation', () => {
  it.each([
    ['fast' as const, 30, 1, 1.5 + 0.02 * 30],
    ['normal' as const, 60, 2, 18 + 0.7 * 60 * 1.35],
    ['best' as const, 30, 3, 30 + 1.5 * 30 * 1.7],
  ])('expected time of %s, %d s, %d variants', (q, d, v, secs) => expect(expectedSecs(q, d, v)).toBeCloseTo(secs, 6));

  it('a learned factor scales the time and settles between old and new', () => {
    const s1 = learnSpeed({}, 'fast', 30, 1, 4.2);
    expect(s1.fast).toBeCloseTo(2, 6);
    expect(expectedSecs('fast', 30, 1, s1)).toBeCloseTo(4.2, 6);
    expect(learnSpeed(s1, 'fast', 30, 1, 2.1).fast).toBeCloseTo(1.5, 6);
    expect(learnSpeed(s1, 'fast', 30, 1, 0)).toBe(s1);
    expect(readSpeeds('{"fast":2,"best":-1,"normal":"x"}')).toEqual({ fast: 2 });
  });

  it.each([[6, 1], [30, 2], [120, 3]])('fade of %d s is %d s', (d, f) => expect(fadeOut(d)).toBe(f));

  it('quality: the user\'s if installed, else the best that fits the card', () => {
    expect(chooseQuality(null, ['fast', 'normal', 'best'], 8)).toBe('normal');
    expect(chooseQuality(null, ['fast', 'normal', 'best'], 24)).toBe('best');
    expect(chooseQuality('best', ['fast', 'best'], 4)).toBe('best');
    expect(chooseQuality('normal', ['fast'], 24)).toBe('fast');
    expect(chooseQuality(null, [], 24)).toBeNull();
  });

  it.each([
    ['error: model_missing gen_best', 'Модель не скачана — «Настройки → Модули»'],
    ['CUDA out of memory. Tried to allocate', 'Не хватило видеопамяти — её заняла другая программа (DaVinci или игра). Закройте лишнее или выберите «Быструю» в тонкой настройке'],
    // an engine's raw text is the log's, never the screen's
    ['x'.repeat(200), 'Трек не создался — подробности в журнале'],
    ['busy', 'Трек не создался: Сейчас занято другой работой — попробуйте чуть позже'],
  ])('error %s', (text, shown) => expect(generationError(text)).toBe(shown));

  it('options and replies', () => {
    expect(readOptions(null)).toEqual({ quality: null, variants: 2, duration: 30 });
    expect(readOptions('{"quality":"best","variants":9,"duration":60}')).toEqual({ quality: 'best', variants: 2, duration: 60 });
    expect(generatedPaths({ paths: ['/a.wav', 3, '/b.wav'] })).toEqual(['/a.wav', '/b.wav']);
    expect(generatedPaths({ path: '/c.wav', secs: 3 })).toEqual(['/c.wav']);
    expect(generatedPaths(null)).toEqual([]);
  });
});
