import { describe, expect, it } from 'vitest';
import { barHeight, barsFor, filePeaks, peaksFromSamples, peaksFromText, peaksFromWav, waveBarCount, waveColumnWidth } from './waveform';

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

describe('peaks straight from a WAV', () => {
  // A WAV of `frames` frames: channel 0 a rising ramp with a spike, the
  // others loud noise that must not count.
  function wav(bits: number, float: boolean, channels: number, frames: number): { buf: ArrayBuffer; first: Float32Array } {
    const bytes = bits / 8;
    const data = frames * channels * bytes;
    const buf = new ArrayBuffer(44 + data);
    const v = new DataView(buf);
    const put = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
    put(0, 'RIFF'); v.setUint32(4, 36 + data, true); put(8, 'WAVE'); put(12, 'fmt ');
    v.setUint32(16, 16, true); v.setUint16(20, float ? 3 : 1, true); v.setUint16(22, channels, true);
    v.setUint32(24, 48000, true); v.setUint32(28, 48000 * channels * bytes, true); v.setUint16(32, channels * bytes, true);
    v.setUint16(34, bits, true); put(36, 'data'); v.setUint32(40, data, true);
    const first = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      const x = i === 4000 ? -0.9 : (i / frames) * 0.5;
      for (let c = 0; c < channels; c++) {
        const s = c === 0 ? x : 0.99;
        const p = 44 + (i * channels + c) * bytes;
        if (float) v.setFloat32(p, s, true);
        else if (bits === 8) v.setUint8(p, Math.round(s * 127) + 128);
        else if (bits === 16) v.setInt16(p, Math.round(s * 32767), true);
        else if (bits === 24) { const n = Math.round(s * 8388607); v.setUint8(p, n & 255); v.setUint8(p + 1, (n >> 8) & 255); v.setInt8(p + 2, n >> 16); }
        else v.setInt32(p, Math.round(s * 2147483647), true);
      }
      first[i] = float ? x : bits === 8 ? (Math.round(x * 127)) / 128 : bits === 16 ? Math.round(x * 32767) / 32768 : bits === 24 ? Math.round(x * 8388607) / 8388608 : Math.round(x * 2147483647) / 2147483648;
    }
    return { buf, first };
  }

  it.each([[8, false], [16, false], [24, false], [32, false], [32, true]])('%d bits (float %s) read like the decoded samples', (bits, float) => {
    const { buf, first } = wav(bits, float, 2, 9600);
    const mine = peaksFromWav(buf)!;
    const decoded = peaksFromSamples(first);
    expect(mine).toHaveLength(160);
    mine.forEach((p, i) => expect(p).toBeCloseTo(decoded[i], 5));
  });

  it('anything but a plain WAV goes to the decoder', async () => {
    expect(peaksFromWav(new TextEncoder().encode('ID3 not a wave file at all, not at all').buffer)).toBeNull();
    const decode = async () => new Float32Array([0, 0.5, 1]);
    expect(await filePeaks(new ArrayBuffer(10), decode)).toHaveLength(160);
    const { buf } = wav(16, false, 1, 800);
    let called = false;
    await filePeaks(buf, async () => { called = true; return new Float32Array(); });
    expect(called).toBe(false);
  });
});
