// The learned cut-out's model run, started by the own cut-out engine:
//   node cutout_mask.mjs <mask file> --model <model.onnx>
// loads the model while the engine reads the picture, says the model's
// input size ("IN <w> <h>"), then reads the picture at that size from
// standard input (the input tensor's float32 values: the engine samples
// and normalises it), runs the matting model on the CPU and writes the
// mask's logits at the model's own size (float32 a pixel; the engine takes
// their likelihood and brings it to the picture's size). Lines: "IN <w>
// <h>", "P <fraction>", then "OK mask <w> <h>" or "ERR <code> <text>".
//
// The model takes one float tensor [1, 3, H, W] (RGB, ImageNet mean and
// deviation; H and W from the model, 1024 where they are left open) and
// answers the mask's logits as [1, 1, h, w] or [1, h, w] in its first output.
import { readSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

const kOpenSide = 1024;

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

// Standard input: the picture already at the model's size, as the input
// tensor's float32 values (planes R, G, B, normalised), read straight into
// the tensor's own memory.
function readPicture(w, h) {
  const values = new Float32Array(3 * w * h);
  const bytes = new Uint8Array(values.buffer);
  let got = 0;
  try {
    while (got < bytes.length) {
      const n = readSync(0, bytes, got, bytes.length - got);
      if (n === 0) break;
      got += n;
    }
  } catch (e) {
    throw new EngineError('read', `the picture did not come: ${e.message}`);
  }
  if (got === 0) throw new EngineError('read', 'no picture came');
  if (got !== bytes.length || readSync(0, new Uint8Array(1), 0, 1) !== 0)
    throw new EngineError('read', 'picture data of the wrong size');
  return values;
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
    // The runtime's threads sleep between their pieces of work rather than
    // spin: beside the editor (or any busy machine) spinning threads take
    // the cores the model's own run needs.
    session = await ort.InferenceSession.create(modelPath, {
      graphOptimizationLevel: 'all',
      extra: { session: { intra_op: { allow_spinning: '0' } } },
    });
  } catch (e) {
    throw new EngineError('model', `the model did not load: ${e.message}`);
  }
  const input = inputShape(session);
  say(`IN ${input.w} ${input.h}`);
  const tensor = new ort.Tensor('float32', readPicture(input.w, input.h), [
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
