// The 2x upscale's model run, started by the own cut-out engine:
//   node cutout_upscale.mjs <picture.f32> <result.f32> <w> <h> --model <model.onnx>
// The picture file holds the picture's R, G and B planes (float32, 0 to 1) at
// w x h; the result file gets the model's answer at 2w x 2h the same way.
// The model takes one float tensor [1, 3, H, W] and answers [1, 3, 2H, 2W] in
// its first output. Where it leaves its side open the picture goes through
// whole; where it fixes it, in tiles of that side that overlap, each keeping
// only its middle, so no tile's edge shows in the result.
// Lines: "P <fraction>", then "OK x2 <w> <h>" or "ERR <code> <text>".
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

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

// The input's side: the model's when it fixes one, else none (open).
function fixedSide(dim) {
  return typeof dim === 'number' && dim > 0 ? dim : null;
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
  return { name: meta.name, h: fixedSide(dims[2]), w: fixedSide(dims[3]) };
}

function readPlanes(path, w, h) {
  let bytes;
  try {
    bytes = readFileSync(path);
  } catch (e) {
    throw new EngineError('read', `the picture did not come: ${e.message}`);
  }
  if (bytes.length !== 3 * w * h * 4) throw new EngineError('read', 'picture data of the wrong size');
  return new Float32Array(bytes.buffer, bytes.byteOffset, 3 * w * h);
}

// One run of the model on a [1, 3, th, tw] tile; its answer checked to be
// the tile at twice its side.
async function runTile(ort, session, name, data, tw, th) {
  let outputs;
  try {
    outputs = await session.run({ [name]: new ort.Tensor('float32', data, [1, 3, th, tw]) });
  } catch (e) {
    throw new EngineError('model', `the model did not run: ${e.message}`);
  }
  const out = outputs[session.outputNames[0]];
  const d = out.dims;
  if (out.type !== 'float32' || d.length !== 4 || d[0] !== 1 || d[1] !== 3 || d[2] !== 2 * th || d[3] !== 2 * tw)
    throw new EngineError(
      'model',
      `output is ${out.type} [${d.join(', ')}] for [1, 3, ${th}, ${tw}], not [1, 3, ${2 * th}, ${2 * tw}]`,
    );
  return out.data;
}

// Tile origins along one side: `tile` apart less twice the overlap, the last
// one flush with the end; one origin when the tile covers the side.
function origins(length, tile, overlap) {
  if (tile >= length) return [0];
  const step = tile - 2 * overlap;
  const out = [];
  for (let at = 0; at + tile < length; at += step) out.push(at);
  out.push(length - tile);
  return out;
}

async function upscale(ort, session, input, planes, w, h) {
  const W = 2 * w;
  const H = 2 * h;
  if (!input.w && !input.h) {
    say('P 0.2');
    return runTile(ort, session, input.name, planes, w, h);
  }
  // A side the model leaves open takes the picture's.
  const tw = input.w ?? w;
  const th = input.h ?? h;
  const ox = Math.min(8, Math.floor(tw / 4));
  const oy = Math.min(8, Math.floor(th / 4));
  const xs = origins(w, tw, ox);
  const ys = origins(h, th, oy);
  const result = new Float32Array(3 * W * H);
  const tile = new Float32Array(3 * tw * th);
  let done = 0;
  for (const y0 of ys) {
    for (const x0 of xs) {
      // A tile past the picture's edge repeats the edge.
      for (let c = 0; c < 3; ++c)
        for (let y = 0; y < th; ++y) {
          const sy = Math.min(h - 1, y0 + y);
          for (let x = 0; x < tw; ++x)
            tile[(c * th + y) * tw + x] = planes[(c * h + sy) * w + Math.min(w - 1, x0 + x)];
        }
      const out = await runTile(ort, session, input.name, tile, tw, th);
      // Each tile keeps its middle; the picture's own edges come from the
      // tiles that lie on them.
      const left = x0 === 0 ? 0 : ox;
      const top = y0 === 0 ? 0 : oy;
      const right = Math.min(tw, w - x0);
      const bottom = Math.min(th, h - y0);
      for (let c = 0; c < 3; ++c)
        for (let y = 2 * top; y < 2 * bottom; ++y) {
          const row = (c * H + 2 * y0 + y) * W + 2 * x0;
          const from = (c * 2 * th + y) * 2 * tw;
          result.set(out.subarray(from + 2 * left, from + 2 * right), row + 2 * left);
        }
      done += 1;
      say(`P ${(0.1 + (0.8 * done) / (xs.length * ys.length)).toFixed(3)}`);
    }
  }
  return result;
}

async function main(args) {
  if (args.length !== 6 || args[4] !== '--model')
    throw new EngineError('unknown', 'usage: <picture> <result> <w> <h> --model <model>');
  const [picturePath, resultPath, wText, hText, , modelPath] = args;
  const w = Number(wText);
  const h = Number(hText);
  if (!Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0)
    throw new EngineError('unknown', `the picture's size is unclear: ${wText} x ${hText}`);
  let ort;
  try {
    ort = require('onnxruntime-node');
  } catch (e) {
    throw new EngineError('model', `the ONNX runtime did not load: ${e.message}`);
  }
  let session;
  try {
    // Threads sleep between their pieces of work rather than spin, as for the cut.
    session = await ort.InferenceSession.create(modelPath, {
      graphOptimizationLevel: 'all',
      extra: { session: { intra_op: { allow_spinning: '0' } } },
    });
  } catch (e) {
    throw new EngineError('model', `the model did not load: ${e.message}`);
  }
  const input = inputShape(session);
  const planes = readPlanes(picturePath, w, h);
  say('P 0.1');
  const result = await upscale(ort, session, input, planes, w, h);
  writeFileSync(resultPath, new Uint8Array(result.buffer, result.byteOffset, result.byteLength));
  say('P 1');
  say(`OK x2 ${2 * w} ${2 * h}`);
}

main(process.argv.slice(2)).then(
  () => process.exit(0),
  (e) => {
    const code = e instanceof EngineError ? e.code : e instanceof RangeError ? 'memory' : 'unknown';
    say(`ERR ${code} ${oneLine(e.message)}`);
    process.exit(1);
  },
);
