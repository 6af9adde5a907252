import { describe, expect, it } from 'vitest';
import { applyFallsBackToLut, decodeBase64, errorText, findingText, fixToAdj, fixToCdl, gradeParams, lutNameFor, pickPoint, pushHist, readPrefs, type Fix } from './color_core';

const fix: Fix = { gains: [0.9, 1.0, 1.2], k: 1.1, o: -0.02, sat: 1.15 };

describe('grade at a strength', () => {
  it.each([
    [1, [0.99, 1.1, 1.32], -0.02, 1.15],
    [0, [1, 1, 1], 0, 1],
    [0.5, [0.995, 1.05, 1.16], -0.01, 1.075],
    [7, [0.99, 1.1, 1.32], -0.02, 1.15], // clamped to 1
  ])('CDL at %s', (s, slope, offset, sat) => {
    const cdl = fixToCdl(fix, s);
    cdl.slope.forEach((v, i) => expect(v).toBeCloseTo(slope[i], 6));
    expect(cdl.offset).toEqual([offset, offset, offset]);
    expect(cdl.power).toEqual([1, 1, 1]);
    expect(cdl.sat).toBeCloseTo(sat, 6);
  });
  it('the adjustment clip grades as the CDL does', () => {
    // Balance then Light: (x · gain) · k + o, the CDL's x · slope + offset.
    const adj = fixToAdj(fix, 0.5);
    const cdl = fixToCdl(fix, 0.5);
    for (const x of [0.1, 0.5, 0.9]) {
      adj.gb.forEach((g, i) => expect(x * g * adj.k + adj.o).toBeCloseTo(x * cdl.slope[i] + cdl.offset[i], 2));
    }
    expect(adj.sat).toBe(cdl.sat);
  });
  it('params carry the parts and the CDL', () => {
    const p = gradeParams(fix, 1);
    expect(p.gains).toEqual(fix.gains);
    expect(p.cdl).toEqual(fixToCdl(fix, 1));
  });
});

describe('texts and codes', () => {
  it.each([
    ['closed', 'DaVinci не запущен'],
    ['page edit', 'Перейдите в DaVinci на страницу Edit или Color — с этой кадр не забрать'],
    ['lua attempt to index', 'Что-то пошло не так — попробуйте ещё раз'],
    ['mismatch', 'DaVinci применил правку не так, как в превью, — я её снял. Сохраните LUT и поставьте вручную'],
    ['mismatch_kept', 'DaVinci применил правку не так, как в превью, и снять её не дал — она осталась на клипе. Снимите её в DaVinci вручную'],
    ['lut_stuck', 'DaVinci не дал снять LUT с узла — он остался на клипе. Снимите его в DaVinci вручную'],
    [new Error('nothing'), 'Отменять нечего'],
    [undefined, 'Что-то пошло не так — попробуйте ещё раз'],
  ])('%s', (code, text) => expect(errorText(code)).toBe(text));
  it('LUT fallback codes', () => {
    expect(['managed', 'aces', 'mismatch', 'busy_node', 'moved', 'mismatch_kept'].map(applyFallsBackToLut)).toEqual([true, true, true, true, false, false]);
  });
  it.each([
    [{ id: 'wb', sev: 'strong', vals: { gains: [0.9, 1, 1.2] } }, 'Кадр уходит в тепло — уберу желтизну'],
    [{ id: 'wb', sev: 'ok', vals: {} }, 'Баланс белого в порядке'],
    [{ id: 'sat', sev: 'slight', vals: { sat: 1.15 } }, 'Цвета бледные — добавлю насыщенности'],
    [{ id: 'tone', sev: 'notice', vals: { black: 0.075, white: 0.91 } }, 'Чёрная точка 0.07, белая 0.91 — растяну тона'],
    [{ id: 'skin', sev: 'notice', vals: { band: 'yellow' } }, 'Кожа уходит в жёлтый'],
  ] as const)('finding %#', (f, text) => expect(findingText(f as never)).toBe(text));
  it('LUT names from clips', () => {
    expect(lutNameFor('A shot.mov')).toBe('Цвет · A shot');
    expect(lutNameFor('')).toBe('Цвет');
    expect(lutNameFor('x'.repeat(80) + '.mp4')).toBe('Цвет · ' + 'x'.repeat(50));
  });
});

describe('points, plots, preferences', () => {
  it.each([
    [[50, 25, 100, 100], [0.5, 0.25]],
    [[1, 2, 3, 3], [0.3333, 0.6667]],
    [[-5, 200, 100, 100], [0, 1]],
    [[1, 1, 0, 10], null],
  ])('pick %j', (args, want) => expect(pickPoint(...(args as [number, number, number, number]))).toEqual(want));
  it('base64', () => {
    expect(Array.from(decodeBase64('AAH/'))).toEqual([0, 1, 255]);
    expect(decodeBase64('%%%').length).toBe(0);
  });
  it('preferences survive bad storage', () => {
    const store: Record<string, string> = { color_layers2: '{"gray":true}', color_hist: '[{"clip":"a","mode":"cdl","at":1},{"x":1}]' };
    const p = readPrefs((k) => store[k] ?? null);
    expect(p.layers).toEqual({ gray: true, white: false });
    expect(p.hist).toEqual([{ clip: 'a', mode: 'cdl', at: 1 }]);
    expect(readPrefs(() => '{oops').hist).toEqual([]);
    let h = p.hist;
    for (let i = 0; i < 20; i++) h = pushHist(h, { clip: String(i), mode: 'lut', at: i });
    expect(h.length).toBe(12);
    expect(h[0].clip).toBe('19');
  });
});
