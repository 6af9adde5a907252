// Waveform peaks of a 3-minute 48 kHz WAV as the sound lists make them
// (frontend/src/lib/waveform.ts `filePeaks`: the file through the asset
// protocol, its first channel read in 160 buckets) against ffmpeg decoding
// the same file to nothing. Rounds alternate; goal within 1.5x.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { info, launchBrowser, openPage, origin } from '../testing/e2e/lib/harness.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const rounds = benchRounds(7);
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Made once and kept beside the other benchmarks' media.
const wav = join(root, 'build', 'bench', 'waveform-3min-48k.wav');
if (!existsSync(wav)) {
  mkdirSync(dirname(wav), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'anoisesrc=d=180:c=pink:r=48000:a=0.3',
    '-af', 'aformat=channel_layouts=stereo', '-ar', '48000', '-c:a', 'pcm_s16le', '-f', 'wav', `${wav}.tmp`]);
  renameSync(`${wav}.tmp`, wav);
}

// The page's own peaks code, bundled for the page.
const esbuild = join(root, 'frontend', 'node_modules', '.bin', 'esbuild');
const lib = execFileSync(esbuild, [join(root, 'frontend', 'src', 'lib', 'waveform.ts'), '--bundle', '--format=iife',
  '--global-name=cvWaveform'], { encoding: 'utf8' });

const browser = await launchBrowser();
try {
  const tab = await openPage(browser.context, 'index.html');
  await tab.addScriptTag({ content: lib });
  const peaksOnce = () => tab.evaluate(async (path) => {
    const t0 = performance.now();
    const buf = await (await fetch(window.cv.convertFileSrc(path), { cache: 'no-store' })).arrayBuffer();
    const fetched = performance.now() - t0;
    const peaks = await window.cvWaveform.filePeaks(buf, async (b) => {
      const ctx = (window.__benchCtx ??= new AudioContext());
      return (await ctx.decodeAudioData(b)).getChannelData(0);
    });
    if (peaks.length !== 160 || !(Math.max(...peaks) > 0)) throw new Error('no peaks');
    return [performance.now() - t0, fetched];
  }, wav);
  const ffmpegOnce = () => {
    const t0 = performance.now();
    const r = spawnSync('ffmpeg', ['-v', 'error', '-i', wav, '-f', 'null', '-']);
    if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
    return performance.now() - t0;
  };
  await peaksOnce();
  ffmpegOnce();
  // The same bytes from the program to curl, outside any browser: what the
  // server itself costs. The secret goes in on stdin, not the command line.
  const curlOnce = () => {
    const r = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', '-H', '@-',
      `${origin}/__asset/${encodeURIComponent(wav)}`], { encoding: 'utf8', input: `X-CV-Secret: ${info.secret}\n` });
    return r.status === 0 ? Number(r.stdout) * 1000 : NaN;
  };
  const a = [];
  const b = [];
  const fetches = [];
  const curls = [];
  for (let i = 0; i < rounds; i++) {
    const [whole, fetched] = await peaksOnce();
    a.push(whole);
    fetches.push(fetched);
    b.push(ffmpegOnce());
    curls.push(curlOnce());
  }
  // Where the time goes, for the log.
  console.log(`waveform_peaks_3min: fetch ${median(fetches).toFixed(1)} ms of ${median(a).toFixed(1)} ms in the page; ` +
    `the same file by curl ${median(curls).toFixed(1)} ms`);
  const v = median(a);
  const f = median(b);
  console.log(`BENCH waveform_peaks_3min ${v.toFixed(1)} ms ${f.toFixed(1)} ${(v / f).toFixed(2)} <=1.5 ffmpeg -v error -i f.wav -f null - on the same file`);
} finally {
  await browser.close();
}
