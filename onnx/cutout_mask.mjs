// The learned cut-out's model run, started by the own cut-out engine:
//   node cutout_mask.mjs <rgba file> <width> <height> <mask file> --model <model.onnx>
// reads the picture as 8-bit RGBA, runs the matting model on the CPU and
// writes the subject mask (one byte a pixel, the picture's size). Lines:
// "P <fraction>", then "OK mask" or "ERR <code> <text>".
//
// The model takes one float tensor [1, 3, H, W] (RGB, ImageNet mean and
// deviation; H and W from the model, 1024 where they are left open) and
// answers the mask's logits as [1, 1, h, w] or [1, h, w] in its first output.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

const kOpenSide = 1024;
const kMean = [0.485, 0.456, 0.406];
const kStd = [0.229, 0.224, 0.225];

function say(line) {
  process.stdout.write(line + '\n');
}

function oneLine(text) {
  return String(text).replace(/[\r\n]+/g, ' ').trim();
}

class EngineError extends Error {
  constructor(code, text) {
    super(text);
    this.code = code;
  }
}

// A side of the input: a fixed positive number, else the open default.
function side(dim) {
  return typeof dim === 'number' && dim > 0 ? dim : kOpenSide;
}

function inputShape(session) {
  const meta = session.inputMetadata?.[0];
  if (session.inputNames.length !== 1 || !meta || !meta.isTensor)
    throw new EngineError('model', `wants one picture input, has ${session.inputNames.length}`);
  const dims = meta.shape ?? [];
  const fixed = (d, v) => typeof d !== 'number' || d === v;
  if (dims.length !== 4 || !fixed(dims[0], 1) || !fixed(dims[1], 3) || meta.type !== 'float32')
    throw new EngineError(
      'model',
      `input ${meta.name} is ${meta.type} [${dims.join(', ')}], not float32 [1, 3, H, W]`,
    );
  return { name: meta.name, h: side(dims[2]), w: side(dims[3]) };
}

// Bilinear sample grid: for each output index the two source indices and
// the weight of the second, pixel centres aligned.
function axis(outSize, inSize) {
  const lo = new Int32Array(outSize);
  const hi = new Int32Array(outSize);
  const t = new Float32Array(outSize);
  const scale = inSize / outSize;
  for (let i = 0; i < outSize; i++) {
    let s = (i + 0.5) * scale - 0.5;
    if (s < 0) s = 0;
    const a = Math.min(Math.floor(s), inSize - 1);
    lo[i] = a;
    hi[i] = Math.min(a + 1, inSize - 1);
    t[i] = s - a;
  }
  return { lo, hi, t };
}

// The picture at the model's size, normalised, planes R, G, B.
function pictureTensor(rgba, w, h, tw, th) {
  const out = new Float32Array(3 * tw * th);
  const xs = axis(tw, w);
  const ys = axis(th, h);
  const plane = tw * th;
  for (let y = 0; y < th; y++) {
    const r0 = ys.lo[y] * w, r1 = ys.hi[y] * w, ty = ys.t[y];
    for (let x = 0; x < tw; x++) {
      const a = (r0 + xs.lo[x]) * 4, b = (r0 + xs.hi[x]) * 4;
      const c = (r1 + xs.lo[x]) * 4, d = (r1 + xs.hi[x]) * 4;
      const tx = xs.t[x];
      const o = y * tw + x;
      for (let k = 0; k < 3; k++) {
        const top = rgba[a + k] + (rgba[b + k] - rgba[a + k]) * tx;
        const bottom = rgba[c + k] + (rgba[d + k] - rgba[c + k]) * tx;
        const v = (top + (bottom - top) * ty) / 255;
        out[k * plane + o] = (v - kMean[k]) / kStd[k];
      }
    }
  }
  return out;
}

// Logits at (mw, mh) to a byte mask at the picture's size.
function maskBytes(logits, mw, mh, w, h) {
  const prob = new Float32Array(mw * mh);
  for (let i = 0; i < prob.length; i++) prob[i] = 1 / (1 + Math.exp(-logits[i]));
  const out = new Uint8Array(w * h);
  const xs = axis(w, mw);
  const ys = axis(h, mh);
  for (let y = 0; y < h; y++) {
    const r0 = ys.lo[y] * mw, r1 = ys.hi[y] * mw, ty = ys.t[y];
    for (let x = 0; x < w; x++) {
      const tx = xs.t[x];
      const top = prob[r0 + xs.lo[x]] + (prob[r0 + xs.hi[x]] - prob[r0 + xs.lo[x]]) * tx;
      const bottom = prob[r1 + xs.lo[x]] + (prob[r1 + xs.hi[x]] - prob[r1 + xs.lo[x]]) * tx;
      out[y * w + x] = Math.round((top + (bottom - top) * ty) * 255);
    }
  }
  return out;
}

function maskSize(tensor) {
  const d = tensor.dims;
  const ok = tensor.type === 'float32' && d.every((v) => v > 0);
  if (ok && d.length === 4 && d[0] === 1 && d[1] === 1) return { w: d[3], h: d[2] };
  if (ok && d.length === 3 && d[0] === 1) return { w: d[2], h: d[1] };
  throw new EngineError(
    'model',
    `output is ${tensor.type} [${d.join(', ')}], not float32 [1, 1, h, w] or [1, h, w]`,
  );
}

async function main(args) {
  if (args.length !== 6 || args[4] !== '--model')
    throw new EngineError('unknown', 'usage: <rgba> <width> <height> <mask> --model <model>');
  const [rgbaPath, wText, hText, maskPath, , modelPath] = args;
  const w = Number(wText), h = Number(hText);
  if (!Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0)
    throw new EngineError('read', `bad picture size ${wText}x${hText}`);
  const rgba = readFileSync(rgbaPath);
  if (rgba.length !== w * h * 4) throw new EngineError('read', 'picture data of the wrong size');

  let ort;
  try {
    ort = require('onnxruntime-node');
  } catch (e) {
    throw new EngineError('model', `the ONNX runtime did not load: ${e.message}`);
  }
  let session;
  try {
    session = await ort.InferenceSession.create(modelPath, { graphOptimizationLevel: 'all' });
  } catch (e) {
    throw new EngineError('model', `the model did not load: ${e.message}`);
  }
  const input = inputShape(session);
  say('P 0.2');
  const tensor = new ort.Tensor('float32', pictureTensor(rgba, w, h, input.w, input.h), [
    1,
    3,
    input.h,
    input.w,
  ]);
  say('P 0.3');
  let outputs;
  try {
    outputs = await session.run({ [input.name]: tensor });
  } catch (e) {
    throw new EngineError('model', `the model did not run: ${e.message}`);
  }
  say('P 0.8');
  const out = outputs[session.outputNames[0]];
  const size = maskSize(out);
  writeFileSync(maskPath, maskBytes(out.data, size.w, size.h, w, h));
  say('P 1');
  say('OK mask');
}

main(process.argv.slice(2)).then(
  () => process.exit(0),
  (e) => {
    const code =
      e instanceof EngineError ? e.code : e instanceof RangeError ? 'memory' : 'unknown';
    say(`ERR ${code} ${oneLine(e.message)}`);
    process.exit(1);
  },
);
