// The floor of the AI index benchmark: the audio model of a model set run
// straight on onnxruntime-node over the sounds of a folder, each decoded by
// ffmpeg into the same log-mel windows the engine makes; nothing kept.
//   node aisearch_bare_index.mjs <models folder> <sound folder>
// Prints "OK <files>".
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Features, analyse } from '../onnx/aisearch_audio.mjs';
import { readNpy } from '../onnx/aisearch_npy.mjs';

const [models, folder] = process.argv.slice(2);
const require = createRequire(fileURLToPath(new URL('../onnx/package.json', import.meta.url)));
const ort = require('onnxruntime-node');
const cfg = JSON.parse(readFileSync(join(models, 'clap.json'), 'utf8'));
const filters = readNpy(readFileSync(join(models, 'clap_mel.npy'))).data;
const features = new Features({
  sampleRate: cfg.sample_rate, nFft: cfg.n_fft, hop: cfg.hop_length, nMels: cfg.n_mels,
  windowSeconds: cfg.window_seconds, filters,
});
const session = await ort.InferenceSession.create(join(models, 'clap_audio_int8.onnx'), {
  intraOpNumThreads: Number(process.env.CS_THREADS || 2), interOpNumThreads: 1,
});
const files = readdirSync(folder).filter((f) => f.endsWith('.wav')).sort();
const size = features.frames * features.nMels;
for (const f of files) {
  const { windows } = await analyse(join(folder, f), features);
  const data = new Float32Array(windows.length * size);
  windows.forEach((w, i) => data.set(w, i * size));
  await session.run({ [cfg.audio_input]: new ort.Tensor('float32', data, [windows.length, 1, features.frames, features.nMels]) });
}
console.log(`OK ${files.length}`);
