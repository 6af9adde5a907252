// The learned cut-out's model run, started by the own cut-out engine:
//   node cutout_mask.mjs <mask file> --model <model.onnx>
// loads the model while the engine reads the picture, then reads the
// picture from standard input ("<width> <height>\n", then 8-bit RGBA), runs
// the matting model on the CPU and writes the mask's logits at the model's
// own size (float32 a pixel; the engine takes their likelihood and brings
// it to the picture's size). Lines: "P <fraction>", then "OK mask <w> <h>" or
// "ERR <code> <text>".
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

// The picture at the model's size, normalised, planes R, G, B. The
// channels are unrolled and the columns' byte offsets worked out once: this
// runs for every pixel of the model's input.
function pictureTensor(rgba, w, h, tw, th) {
  const out = new Float32Array(3 * tw * th);
  const xs = axis(tw, w);
  const ys = axis(th, h);
  const plane = tw * th;
  const lo4 = new Int32Array(tw);
  const hi4 = new Int32Array(tw);
  for (let x = 0; x < tw; x++) {
    lo4[x] = xs.lo[x] * 4;
    hi4[x] = xs.hi[x] * 4;
  }
  const [m0, m1, m2] = kMean;
  const [s0, s1, s2] = kStd;
  for (let y = 0; y < th; y++) {
    const r0 = ys.lo[y] * w * 4, r1 = ys.hi[y] * w * 4, ty = ys.t[y];
    const row = y * tw;
    for (let x = 0; x < tw; x++) {
      const a = r0 + lo4[x], b = r0 + hi4[x];
      const c = r1 + lo4[x], d = r1 + hi4[x];
      const tx = xs.t[x];
      const o = row + x;
      let top = rgba[a] + (rgba[b] - rgba[a]) * tx;
      let bottom = rgba[c] + (rgba[d] - rgba[c]) * tx;
      out[o] = ((top + (bottom - top) * ty) / 255 - m0) / s0;
      top = rgba[a + 1] + (rgba[b + 1] - rgba[a + 1]) * tx;
      bottom = rgba[c + 1] + (rgba[d + 1] - rgba[c + 1]) * tx;
      out[plane + o] = ((top + (bottom - top) * ty) / 255 - m1) / s1;
      top = rgba[a + 2] + (rgba[b + 2] - rgba[a + 2]) * tx;
      bottom = rgba[c + 2] + (rgba[d + 2] - rgba[c + 2]) * tx;
      out[2 * plane + o] = ((top + (bottom - top) * ty) / 255 - m2) / s2;
    }
  }
  return out;
}

// Standard input: "<width> <height>\n" and the picture's RGBA bytes.
function readPicture() {
  let all;
  try {
    all = readFileSync(0);
  } catch (e) {
    throw new EngineError('read', `the picture did not come: ${e.message}`);
  }
  const lf = all.indexOf(10);
  const head = lf > 0 && lf < 32 ? all.subarray(0, lf).toString('latin1').split(' ') : [];
  const w = Number(head[0]), h = Number(head[1]);
  if (head.length !== 2 || !Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0)
    throw new EngineError('read', 'no picture came');
  const rgba = all.subarray(lf + 1);
  if (rgba.length !== w * h * 4) throw new EngineError('read', 'picture data of the wrong size');
  return { rgba, w, h };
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
  if (args.length !== 3 || args[1] !== '--model')
    throw new EngineError('unknown', 'usage: <mask> --model <model>');
  const [maskPath, , modelPath] = args;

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
  const { rgba, w, h } = readPicture();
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
  const logits = out.data;
  writeFileSync(maskPath, new Uint8Array(logits.buffer, logits.byteOffset, logits.byteLength));
  say('P 1');
  say(`OK mask ${size.w} ${size.h}`);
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
