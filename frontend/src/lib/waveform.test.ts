import { describe, expect, it } from 'vitest';
import { barHeight, barsFor, peaksFromSamples, peaksFromText, waveBarCount, waveColumnWidth } from './waveform';

describe('waveform bars', () => {
  it.each([
    [300, 62, 22],
    [700, 362, 129],
    [2000, 480, 160],
  ])('window %i: column %i, %i bars', (w, col, bars) => {
    expect(waveColumnWidth(w)).toBe(col);
    expect(waveBarCount(col)).toBe(bars);
  });

  it('reads peaks text only when it is long enough', () => {
    expect(peaksFromText('0z')).toBeNull();
    const p = peaksFromText('0000000z')!;
    expect(p).toHaveLength(8);
    expect(p[7]).toBe(1);
    expect(p[0]).toBe(0);
  });

  it('normalises decoded peaks by the loudest bucket', () => {
    const s = new Float32Array(160 * 8);
    s.fill(0.25, 0, 8);
    s.fill(-0.5, 8 * 159);
    const p = peaksFromSamples(s);
    expect(p[159]).toBe(1);
    expect(p[0]).toBeCloseTo(Math.sqrt(0.5));
    expect(p[80]).toBe(0);
    expect(peaksFromSamples(new Float32Array(0)).every((v) => v === 0)).toBe(true);
  });

  it('fits any number of peaks into the bars', () => {
    expect(barsFor([0, 1, 0, 0.5], 2)).toEqual([1, 0.5]);
    expect(barsFor([0.3], 3)).toEqual([0.3, 0.3, 0.3]);
    expect(barHeight(1)).toBe(22);
  });
});
