// Waveform bars of the sound lists: how many fit, and the heights from a
// stored peaks text or from decoded samples.

// The waveform column for a window width, and the bars that fit in it.
export function waveColumnWidth(windowWidth: number): number {
  return Math.min(480, Math.max(62, Math.round((windowWidth - 300) * 0.75 + 62)));
}

export function waveBarCount(columnWidth: number): number {
  return Math.min(160, Math.max(22, Math.round(columnWidth / 2.8)));
}

// One base-36 digit per value; none when the text is too short to be one.
export function peaksFromText(text: string): number[] | null {
  if (!text || text.length < 8) return null;
  return [...text].map((c) => {
    const d = parseInt(c, 36);
    return Number.isNaN(d) ? 0 : Math.sqrt(Math.min(d, 35) / 35);
  });
}

// The first channel in 160 buckets: the largest absolute value of every
// 8th sample, against the loudest bucket, square-rooted.
export function peaksFromSamples(samples: Float32Array, buckets = 160): number[] {
  const out = new Array<number>(buckets).fill(0);
  if (!samples.length) return out;
  const per = samples.length / buckets;
  for (let b = 0; b < buckets; b++) {
    const end = Math.min(samples.length, Math.floor((b + 1) * per));
    let m = 0;
    for (let i = Math.floor(b * per); i < end; i += 8) m = Math.max(m, Math.abs(samples[i]));
    out[b] = m;
  }
  const top = Math.max(...out);
  return top > 0 ? out.map((v) => Math.sqrt(v / top)) : out;
}

// `count` bars from any number of peaks (the highest peak of each span).
export function barsFor(peaks: number[], count: number): number[] {
  if (!peaks.length) return new Array<number>(count).fill(0);
  return Array.from({ length: count }, (_, i) => {
    const from = Math.floor((i * peaks.length) / count);
    const to = Math.max(from + 1, Math.floor(((i + 1) * peaks.length) / count));
    return Math.max(...peaks.slice(from, to));
  });
}

export const barHeight = (value: number): number => 3 + 19 * value;
