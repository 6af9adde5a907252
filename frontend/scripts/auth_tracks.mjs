// Synthesises the sign-in screen's short music tracks and encodes them as
// MP3: 11 slow ambient loops, each in its own key and tempo, made of soft
// pads, a plucked arpeggio and a low pulse. Run by the build into
// dist/assets/auth_tracks/01.mp3 ... 11.mp3; deterministic, so every build
// carries the same sounds.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Mp3Encoder } from '@breezystack/lamejs';

const RATE = 22050;
const KBPS = 56;
const TRACKS = 11;

// Semitone offsets of the chord progressions (from the track's root).
const PROGRESSIONS = [
  [[0, 4, 7, 11], [-3, 0, 4, 7], [-7, -3, 0, 4], [-5, -1, 2, 5]],
  [[0, 3, 7, 10], [-4, 0, 3, 7], [-2, 2, 5, 9], [-5, -2, 2, 5]],
  [[0, 4, 7, 14], [5, 9, 12, 16], [-3, 0, 4, 9], [-5, 2, 5, 11]],
  [[0, 3, 7, 12], [-2, 2, 5, 10], [-4, 0, 3, 8], [-5, -1, 2, 7]],
];

// A small seeded generator: the same tracks on every build.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const hz = (midi) => 440 * 2 ** ((midi - 69) / 12);

function envelope(t, attack, release, length) {
  if (t < 0 || t > length) return 0;
  const a = Math.min(1, t / attack);
  const r = Math.min(1, (length - t) / release);
  return Math.max(0, Math.min(a, r));
}

function renderTrack(n) {
  const rnd = random(0x5eed + n * 7919);
  const root = 48 + ((n * 5) % 12); // walk the circle of fifths
  const chords = PROGRESSIONS[n % PROGRESSIONS.length];
  const bpm = 72 + ((n * 7) % 5) * 6;
  const beat = 60 / bpm;
  const chordLen = beat * 4;
  const length = chordLen * chords.length;
  const total = Math.floor(length * RATE);
  const out = new Float32Array(total);

  chords.forEach((chord, ci) => {
    const start = ci * chordLen;
    // Pads: two detuned partials per note, slow swell, overlapping the next chord.
    for (const semi of chord) {
      const f = hz(root + 12 + semi);
      const padLen = chordLen + 0.8;
      const from = Math.floor(start * RATE);
      const to = Math.min(total, Math.floor((start + padLen) * RATE));
      for (let i = from; i < to; i++) {
        const t = i / RATE - start;
        const env = envelope(t, 1.1, 1.2, padLen) * 0.045;
        const tt = i / RATE;
        out[i] += env * (Math.sin(2 * Math.PI * f * 0.997 * tt) + Math.sin(2 * Math.PI * f * 1.003 * tt) + 0.3 * Math.sin(4 * Math.PI * f * tt));
      }
    }
    // Bass pulse on the first and third beats.
    for (const b of [0, 2]) {
      const f = hz(root - 12 + chord[0]);
      const t0 = start + b * beat;
      const from = Math.floor(t0 * RATE);
      const to = Math.min(total, Math.floor((t0 + beat * 1.6) * RATE));
      for (let i = from; i < to; i++) {
        const t = i / RATE - t0;
        out[i] += 0.12 * Math.exp(-t * 2.2) * Math.min(1, t * 60) * Math.sin(2 * Math.PI * f * t);
      }
    }
    // Plucked arpeggio in eighths, notes drawn from the chord.
    for (let k = 0; k < 8; k++) {
      if (rnd() < 0.25) continue;
      const semi = chord[Math.floor(rnd() * chord.length)] + (rnd() < 0.4 ? 12 : 0);
      const f = hz(root + 24 + semi);
      const t0 = start + k * beat * 0.5;
      const from = Math.floor(t0 * RATE);
      const to = Math.min(total, Math.floor((t0 + 1.2) * RATE));
      for (let i = from; i < to; i++) {
        const t = i / RATE - t0;
        const env = Math.exp(-t * 4.5) * Math.min(1, t * 400) * 0.05;
        out[i] += env * (Math.sin(2 * Math.PI * f * t) + 0.25 * Math.sin(6 * Math.PI * f * t));
      }
    }
  });

  // Fade the loop's ends so one track flows into the next.
  const fade = Math.floor(0.6 * RATE);
  for (let i = 0; i < fade; i++) {
    out[i] *= i / fade;
    out[total - 1 - i] *= i / fade;
  }
  let peak = 0;
  for (const v of out) peak = Math.max(peak, Math.abs(v));
  const pcm = new Int16Array(total);
  const scale = peak > 0 ? (0.8 / peak) * 32767 : 0;
  for (let i = 0; i < total; i++) pcm[i] = Math.round(out[i] * scale);
  return pcm;
}

function encode(pcm) {
  const enc = new Mp3Encoder(1, RATE, KBPS);
  const parts = [];
  for (let i = 0; i < pcm.length; i += 1152) {
    const buf = enc.encodeBuffer(pcm.subarray(i, i + 1152));
    if (buf.length) parts.push(Buffer.from(buf.buffer, buf.byteOffset, buf.length));
  }
  const end = enc.flush();
  if (end.length) parts.push(Buffer.from(end.buffer, end.byteOffset, end.length));
  return Buffer.concat(parts);
}

const dir = process.argv[2] ?? 'dist/assets/auth_tracks';
mkdirSync(dir, { recursive: true });
for (let n = 1; n <= TRACKS; n++) {
  writeFileSync(join(dir, `${String(n).padStart(2, '0')}.mp3`), encode(renderTrack(n)));
}
