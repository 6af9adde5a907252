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

// The first channel of a PCM or float WAV straight from its bytes, as
// peaksFromSamples would see it decoded: no decoder, no copy of the other
// channels. Null for anything else (compressed or unreadable).
export function peaksFromWav(buf: ArrayBuffer, buckets = 160): number[] | null {
  const v = new DataView(buf);
  const tag = (at: number) => String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));
  if (buf.byteLength < 44 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let at = 12;
  let format = 0, channels = 0, bits = 0, dataAt = -1, dataLen = 0;
  while (at + 8 <= buf.byteLength) {
    const id = tag(at);
    const len = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && len >= 16 && body + 16 <= buf.byteLength) {
      format = v.getUint16(body, true);
      channels = v.getUint16(body + 2, true);
      bits = v.getUint16(body + 14, true);
      if (format === 0xfffe && len >= 26 && body + 26 <= buf.byteLength) format = v.getUint16(body + 24, true);
    } else if (id === 'data') {
      dataAt = body;
      dataLen = Math.min(len, buf.byteLength - body);
      break;
    }
    at = body + len + (len & 1);
  }
  const bytes = bits / 8;
  const intOk = format === 1 && (bits === 8 || bits === 16 || bits === 24 || bits === 32);
  const floatOk = format === 3 && bits === 32;
  if (dataAt < 0 || !channels || !(intOk || floatOk)) return null;
  const frameBytes = bytes * channels;
  const frames = Math.floor(dataLen / frameBytes);
  const sample = (i: number): number => {
    const p = dataAt + i * frameBytes;
    if (floatOk) return v.getFloat32(p, true);
    switch (bits) {
      case 8: return (v.getUint8(p) - 128) / 128;
      case 16: return v.getInt16(p, true) / 32768;
      case 24: return ((v.getUint8(p) | (v.getUint8(p + 1) << 8) | (v.getInt8(p + 2) << 16))) / 8388608;
      default: return v.getInt32(p, true) / 2147483648;
    }
  };
  const out = new Array<number>(buckets).fill(0);
  if (!frames) return out;
  const per = frames / buckets;
  for (let b = 0; b < buckets; b++) {
    const end = Math.min(frames, Math.floor((b + 1) * per));
    let m = 0;
    for (let i = Math.floor(b * per); i < end; i += 8) m = Math.max(m, Math.abs(sample(i)));
    out[b] = m;
  }
  const top = Math.max(...out);
  return top > 0 ? out.map((x) => Math.sqrt(x / top)) : out;
}

// A fetched file's peaks: WAV from its bytes, anything else through the
// browser's decoder (`decode` answers the first channel).
export async function filePeaks(buf: ArrayBuffer, decode: (b: ArrayBuffer) => Promise<Float32Array>): Promise<number[]> {
  return peaksFromWav(buf) ?? peaksFromSamples(await decode(buf));
}
