// The learned cut-out benchmark's floor: the bare model run over the same
// picture by a bare onnxruntime-node script, with nothing of the program:
//   node bench/cutout_bare.mjs <rgba file> <width> <height> <model.onnx> <mask out>
// reads the picture as raw 8-bit RGBA, samples it to the model's fixed
// input (nearest pixel, ImageNet mean and deviation), runs the model on the
// CPU and writes the sigmoid of its first output as one byte a pixel at the
// model's size. Prints "OK <subject pixels>".
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const ort = createRequire(new URL('../onnx/package.json', import.meta.url))('onnxruntime-node');
const [file, width, height, modelPath, out] = process.argv.slice(2);
const w = Number(width), h = Number(height);
const rgba = readFileSync(file);
// The runtime's options are the program's own (onnx/cutout_mask.mjs), so
// the two runs differ by the program's work alone.
const session = await ort.InferenceSession.create(modelPath, {
  graphOptimizationLevel: 'all',
  extra: { session: { intra_op: { allow_spinning: '0' } } },
});
const [, , th, tw] = session.inputMetadata[0].shape;
const mean = [0.485, 0.456, 0.406], std = [0.229, 0.224, 0.225];
const x = new Float32Array(3 * th * tw);
for (let y = 0; y < th; y++) {
  const row = Math.min(h - 1, Math.floor(((y + 0.5) * h) / th)) * w;
  for (let i = 0; i < tw; i++) {
    const p = (row + Math.min(w - 1, Math.floor(((i + 0.5) * w) / tw))) * 4;
    for (let c = 0; c < 3; c++) x[c * th * tw + y * tw + i] = (rgba[p + c] / 255 - mean[c]) / std[c];
  }
}
const result = await session.run({ [session.inputNames[0]]: new ort.Tensor('float32', x, [1, 3, th, tw]) });
const logits = result[session.outputNames[0]].data;
const mask = new Uint8Array(logits.length);
let subject = 0;
for (let i = 0; i < logits.length; i++) {
  mask[i] = Math.round(255 / (1 + Math.exp(-logits[i])));
  if (mask[i] > 127) subject++;
}
writeFileSync(out, mask);
console.log(`OK ${subject}`);
