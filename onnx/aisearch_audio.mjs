// A sound file to what the search engine needs of it: the log-mel windows
// the audio model takes, the duration, the level and, for music, the tempo.
// ffmpeg decodes (a child process); the file is opened here first, without
// blocking, and only a regular file is handed on.
import { textToBytes } from './path_text.mjs';
import { spawn } from 'node:child_process';
import { constants as fsc, promises as fsp } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const FFT = require('fft.js');

export class AudioError extends Error {}

// Windows beyond this many are decoded for the duration and level only.
const kMaxWindows = 48;

// The feature maker of one model set (clap.json's numbers, the filter bank).
export class Features {
  constructor({ sampleRate, nFft, hop, nMels, windowSeconds, filters }) {
    this.sampleRate = sampleRate;
    this.nFft = nFft;
    this.hop = hop;
    this.nMels = nMels;
    this.windowSamples = Math.round(windowSeconds * sampleRate);
    this.frames = 1 + Math.floor(this.windowSamples / hop);
    this.filters = filters; // [nFft/2+1, nMels], row-major
    this.fft = new FFT(nFft);
    this.hann = new Float32Array(nFft);
    for (let i = 0; i < nFft; i++) this.hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / nFft);
    this.frame = new Float64Array(nFft);
    this.spectrum = this.fft.createComplexArray();
  }

  // One window of samples (windowSamples long) to log-mel frames
  // [frames, nMels]: centred frames, reflected at the ends, Hann window,
  // power spectrum, the filter bank, then 10 log10.
  logMel(samples) {
    const { nFft, hop, nMels, frames } = this;
    const bins = nFft / 2 + 1;
    const half = nFft / 2;
    const n = samples.length;
    const out = new Float32Array(frames * nMels);
    const power = new Float64Array(bins);
    for (let t = 0; t < frames; t++) {
      const c = t * hop;
      for (let i = 0; i < nFft; i++) {
        let j = c - half + i;
        if (j < 0) j = -j;
        if (j >= n) j = 2 * (n - 1) - j;
        if (j < 0 || j >= n) j = 0;
        this.frame[i] = samples[j] * this.hann[i];
      }
      this.fft.realTransform(this.spectrum, this.frame);
      for (let k = 0; k < bins; k++) {
        const re = this.spectrum[2 * k], im = this.spectrum[2 * k + 1];
        power[k] = re * re + im * im;
      }
      for (let m = 0; m < nMels; m++) {
        let s = 0;
        for (let k = 0; k < bins; k++) s += power[k] * this.filters[k * nMels + m];
        out[t * nMels + m] = 10 * Math.log10(Math.max(s, 1e-10));
      }
    }
    return out;
  }

  // A short piece filled up to a whole window by repeating it.
  padded(piece) {
    const out = new Float32Array(this.windowSamples);
    for (let i = 0; i < out.length; i++) out[i] = piece[i % piece.length];
    return out;
  }
}

// Opens `path` for reading without waiting on a pipe or device, and keeps
// it only when it is a regular file.
async function openRegular(path) {
  let handle;
  try {
    // By its bytes: the path comes in the program's text form.
    handle = await fsp.open(textToBytes(path), fsc.O_RDONLY | fsc.O_NONBLOCK | fsc.O_NOCTTY);
  } catch (e) {
    throw new AudioError(`cannot open ${path}: ${e.code ?? e.message}`);
  }
  const st = await handle.stat();
  if (!st.isFile()) {
    await handle.close();
    throw new AudioError(`${path} is not a regular file`);
  }
  return handle;
}

// Decodes `path` and hands the mono samples on in windows: onWindow(window)
// for each whole window (and a last one padded when it is at least half a
// window, or when the sound is shorter than one). Answers the duration in
// seconds and the level (mean square, peak). `cancelled()` ends it early.
export async function analyse(path, features, { cancelled = () => false, onChild } = {}) {
  const handle = await openRegular(path);
  const sr = features.sampleRate;
  const W = features.windowSamples;
  const windows = [];
  let sum2 = 0, peak = 0, count = 0;
  let pending = new Float32Array(W), fill = 0;
  let carry = Buffer.alloc(0);
  let stderr = '';
  const take = (chunk) => {
    const bytes = carry.length ? Buffer.concat([carry, chunk]) : chunk;
    const whole = bytes.length - (bytes.length % 4);
    carry = Buffer.from(bytes.subarray(whole));
    for (let o = 0; o < whole; o += 4) {
      const v = bytes.readFloatLE(o);
      const x = Number.isFinite(v) ? v : 0;
      sum2 += x * x;
      if (Math.abs(x) > peak) peak = Math.abs(x);
      count++;
      if (windows.length < kMaxWindows) {
        pending[fill++] = x;
        if (fill === W) {
          windows.push(features.logMel(pending));
          fill = 0;
        }
      }
    }
  };
  try {
    await new Promise((resolve, reject) => {
      // The child reads the file through its own descriptor 3, so a name
      // that looks like an option or a protocol stays a file.
      const child = spawn(
        'ffmpeg',
        ['-nostdin', '-hide_banner', '-loglevel', 'error', '-i', 'file:/dev/fd/3', '-vn',
          '-ac', '1', '-ar', String(sr), '-f', 'f32le', 'pipe:1'],
        { stdio: ['ignore', 'pipe', 'pipe', handle.fd] },
      );
      onChild?.(child);
      child.on('error', (e) =>
        reject(new AudioError(e.code === 'ENOENT' ? 'ffmpeg is not installed' : e.message)),
      );
      child.stdout.on('data', (chunk) => {
        if (cancelled()) {
          child.kill('SIGKILL');
          return;
        }
        take(chunk);
      });
      child.stderr.on('data', (d) => {
        if (stderr.length < 2000) stderr += d.toString();
      });
      child.on('close', (code, signal) => {
        if (cancelled()) return reject(new AudioError('cancelled'));
        if (code !== 0)
          return reject(
            new AudioError(
              `ffmpeg could not decode ${path}: ${stderr.trim().split('\n').pop() || signal || code}`,
            ),
          );
        resolve();
      });
    });
  } finally {
    await handle.close();
  }
  if (count === 0) throw new AudioError(`${path} holds no sound`);
  if (windows.length < kMaxWindows && fill > 0 && (windows.length === 0 || fill >= W / 2))
    windows.push(features.logMel(features.padded(pending.subarray(0, fill))));
  return {
    windows,
    duration: count / sr,
    meanSquare: sum2 / count,
    peak,
  };
}

// Level in dBFS of a mean square.
export function decibels(meanSquare) {
  return meanSquare > 0 ? 10 * Math.log10(meanSquare) : -120;
}

// 0..1 from the level: -60 dBFS and below is 0, 0 dBFS is 1.
export function energyOf(meanSquare) {
  return Math.min(1, Math.max(0, (decibels(meanSquare) + 60) / 60));
}

// Beats per minute from the log-mel frames: the onset strength (positive
// spectral flux summed over the bands) and the lag of its strongest
// autocorrelation between 60 and 200 beats a minute. 0 when there is too
// little to tell.
export function tempoOf(windows, features) {
  const { nMels, hop, sampleRate } = features;
  const onset = [];
  for (const w of windows) {
    const frames = w.length / nMels;
    for (let t = 1; t < frames; t++) {
      let s = 0;
      for (let m = 0; m < nMels; m++) {
        const d = w[t * nMels + m] - w[(t - 1) * nMels + m];
        if (d > 0) s += d;
      }
      onset.push(s);
    }
  }
  const fps = sampleRate / hop;
  const minLag = Math.max(1, Math.floor((fps * 60) / 200));
  const maxLag = Math.ceil((fps * 60) / 60);
  if (onset.length < maxLag * 2) return 0;
  const mean = onset.reduce((a, b) => a + b, 0) / onset.length;
  const x = onset.map((v) => v - mean);
  let best = 0, bestLag = 0;
  for (let lag = minLag; lag <= maxLag; lag++) {
    let s = 0;
    for (let i = lag; i < x.length; i++) s += x[i] * x[i - lag];
    s /= x.length - lag;
    if (s > best) {
      best = s;
      bestLag = lag;
    }
  }
  if (!bestLag) return 0;
  return Math.round(((fps * 60) / bestLag) * 10) / 10;
}
