import { describe, expect, it } from 'vitest';
import {
  cutoutReady, dataUrlBase64, errorText, formatMb, HIST_MAX, isPicture, pictureName, progressText, pushHist, readBrush, readHist,
  readOpts, savedText, subjectBox, upscaleErrorText, type HistEntry,
} from './cutout_core';

describe('cut-out texts', () => {
  it('maps codes and falls back to unknown', () => {
    expect(errorText('no_model')).toBe('Нейросеть для вырезки ещё не скачана');
    // a model of the wrong shape is the file's fault, not the picture's, and is replaced in Modules
    expect(errorText('model')).toMatch(/^Файл нейросети .* не подходит — удалите его в «Настройки → Модули» и скачайте заново$/);
    expect(errorText('empty')).toBe('В буфере обмена нет картинки — скопируйте её и нажмите Ctrl+V ещё раз');
    for (const c of ['timeout', 'no_dir', 'Permission denied (os error 13)', undefined, 42])
      expect(errorText(c)).toBe('Не получилось вырезать — попробуйте ещё раз');
  });

  it('says what the enlarging failed at, never that the cut failed', () => {
    expect(upscaleErrorText('memory')).toBe('Не хватило памяти — попробуйте картинку поменьше');
    expect(upscaleErrorText('no_engine')).toBe('Нужен свежий движок');
    expect(upscaleErrorText('model')).toContain('upscale_2x.onnx');
    for (const c of ['unknown', 'timeout', 'no_dir', undefined])
      expect(upscaleErrorText(c)).toBe('Не получилось увеличить картинку — попробуйте ещё раз');
  });

  it('shows the percent only past its floor', () => {
    const cases: [Parameters<typeof progressText>, string][] = [
      [['cut', 0.02], 'Вырезаю фон…'],
      [['cut', 0.03], 'Вырезаю фон… 3%'],
      [['cut', null], 'Вырезаю фон…'],
      [['cut', 7], 'Вырезаю фон… 100%'],
      [['up', 0.05], 'Увеличиваю…'],
      [['up', 0.5], 'Увеличиваю… 50%'],
      [['up', Number.NaN], 'Увеличиваю…'],
    ];
    for (const [args, want] of cases) expect(progressText(...args)).toBe(want);
    expect(savedText('/home/u/Pictures')).toBe('Сохранено в «/home/u/Pictures» — PNG с прозрачным фоном');
    expect(formatMb(972_666_916)).toBe('928 МБ');
  });
});

describe('cut-out readiness', () => {
  it.each([
    [null, false],
    [{ engine: false, own: false, model: true }, false],
    [{ engine: true, own: false, model: false }, false],
    [{ engine: true, own: false, model: true }, true],
    // The own engine needs no model file.
    [{ engine: true, own: true, model: false }, true],
  ])('%j ready: %s', (state, ready) => {
    expect(cutoutReady(state)).toBe(ready);
  });
});

describe('cut-out pictures', () => {
  it('takes the four picture types by extension', () => {
    for (const p of ['/a/b.PNG', 'x.jpg', 'x.jpeg', 'c:\\y.WebP', 'z.bmp']) expect(isPicture(p)).toBe(true);
    for (const p of ['x.tif', 'x.png.txt', 'png', 'x.gif']) expect(isPicture(p)).toBe(false);
    expect(pictureName('/a/Кот.на.диване.png')).toBe('Кот.на.диване');
    expect(pictureName('C:\\x\\.hidden')).toBe('.hidden');
  });

  it('reads an empty or broken box as the whole picture', () => {
    expect(subjectBox([10, 20, 500, 600], 1920, 1080)).toEqual([10, 20, 500, 600]);
    expect(subjectBox([0, 0, 0, 0], 100, 50)).toEqual([0, 0, 100, 50]);
    expect(subjectBox([30, 10, 20, 40], 100, 50)).toEqual([0, 0, 100, 50]);
    expect(subjectBox(null, 100, 50)).toEqual([0, 0, 100, 50]);
    expect(subjectBox([-5, 0, 300, 40], 100, 50)).toEqual([0, 0, 100, 40]);
  });

  it('keeps the base64 of a data URL', () => {
    expect(dataUrlBase64('data:image/png;base64,iVBOR==')).toBe('iVBOR==');
    expect(dataUrlBase64('nothing')).toBe('');
  });
});

describe('cut-out storage', () => {
  it('keeps one history entry per job, newest first, bounded', () => {
    const e = (id: string, at: number): HistEntry => ({ id, src: `/${id}.png`, cut: `/c/${id}`, name: id, at });
    let list: HistEntry[] = [];
    for (let i = 0; i < HIST_MAX + 3; i++) list = pushHist(list, e(`j${i}`, i));
    expect(list.length).toBe(HIST_MAX);
    expect(list[0].id).toBe(`j${HIST_MAX + 2}`);
    list = pushHist(list, e('j5', 99));
    expect(list[0]).toEqual(e('j5', 99));
    expect(list.filter((x) => x.id === 'j5').length).toBe(1);
  });

  it('reads stored values defensively', () => {
    expect(readBrush(null)).toEqual({ mode: 'erase', size: 40 });
    expect(readBrush('{"mode":"restore","size":1000}')).toEqual({ mode: 'restore', size: 200 });
    expect(readBrush('{"mode":"x","size":"big"}')).toEqual({ mode: 'erase', size: 40 });
    expect(readOpts('{"outline":true}')).toEqual({ outline: true, shadow: false });
    expect(readOpts('not json')).toEqual({ outline: false, shadow: false });
    expect(readHist('[{"id":"a","src":"/a","cut":"/c","name":"a","at":1},{"id":2},null]')).toEqual([
      { id: 'a', src: '/a', cut: '/c', name: 'a', at: 1 },
    ]);
    expect(readHist('{}')).toEqual([]);
  });
});
