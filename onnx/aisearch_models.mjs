// The CLAP model set of <data root>/models, loaded and checked against
// clap.json: the audio model, the text model with its tokenizer, the mel
// filter bank and the label data. Whatever does not fit is a ModelError
// whose words say what (the request then answers "models").
import { promises as fsp } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { Features } from './aisearch_audio.mjs';
import { readNpy, readNpz } from './aisearch_npy.mjs';

const require = createRequire(import.meta.url);

export class ModelError extends Error {}

const kLabelGroups = ['kinds', 'names', 'moods', 'genres', 'instruments'];

// The scoring graph (made by make_scores_model.py beside this file): the
// runtime's int8 matrix product of the queries with every stored row, so a
// large index is ranked within a frame, where a loop here would not be.
const kScoresModel =
  'CAgSCGNvcnZhbnRhOrMCCmwKB3F1ZXJpZXMKBHJvd3MKC3F1ZXJ5X3NjYWxlCgpyb3dfc2NhbGVzCgpxdWVyeV96ZXJvCglyb3dfemVyb3MSBnNjb3JlcyIUTWF0TXVsSW50ZWdlclRvRmxvYXQ6DWNvbS5taWNyb3NvZnQSBnNjb3Jlc1obCgdxdWVyaWVzEhAKDggCEgoKAxIBYgoDEgFkWhgKBHJvd3MSEAoOCAMSCgoDEgFkCgMSAW5aGQoLcXVlcnlfc2NhbGUSCgoICAESBAoCCAFaGQoKcm93X3NjYWxlcxILCgkIARIFCgMSAW5aGAoKcXVlcnlfemVybxIKCggIAhIECgIIAVoYCglyb3dfemVyb3MSCwoJCAMSBQoDEgFuYhoKBnNjb3JlcxIQCg4IARIKCgMSAWIKAxIBbkIECgAQDUIRCg1jb20ubWljcm9zb2Z0EAE=';

async function firstPresent(dir, names) {
  for (const name of names) {
    try {
      const st = await fsp.stat(join(dir, name));
      if (st.isFile()) return { path: join(dir, name), st };
    } catch {
      // the next alternative
    }
  }
  throw new ModelError(`none of ${names.join(', ')} in ${dir}`);
}

async function readFileChecked(path) {
  const st = await fsp.stat(path).catch(() => null);
  if (!st) throw new ModelError(`${path} is missing`);
  if (!st.isFile()) throw new ModelError(`${path} is not a regular file`);
  return fsp.readFile(path);
}

// The files of the set and their identity (size and time of each): a
// changed file is a changed set.
export async function modelFiles(dir) {
  const audio = await firstPresent(dir, ['clap_audio_int8.onnx', 'clap_audio.onnx']);
  const text = await firstPresent(dir, ['clap_text_int8.onnx', 'clap_text.onnx']);
  const rest = {};
  for (const [key, name] of [
    ['config', 'clap.json'],
    ['mel', 'clap_mel.npy'],
    ['labels', 'clap_labels.npz'],
    ['tokenizer', join('clap_tok', 'tokenizer.json')],
  ])
    rest[key] = await firstPresent(dir, [name]);
  const files = { audio, text, ...rest };
  const identity = Object.entries(files)
    .map(([k, f]) => `${k}:${f.path}:${f.st.size}:${f.st.mtimeMs}`)
    .join('|');
  // The stored embeddings depend on the audio side only.
  const audioIdentity = [files.audio, files.config, files.mel]
    .map((f) => `${f.st.size}:${f.st.mtimeMs}`)
    .join('|');
  return { files, identity, audioIdentity };
}

function positiveInt(config, key, fallback) {
  const v = config[key] ?? fallback;
  if (!Number.isInteger(v) || v <= 0)
    throw new ModelError(`clap.json: ${key} must be a positive whole number, is ${JSON.stringify(v)}`);
  return v;
}

function readConfig(bytes) {
  let c;
  try {
    c = JSON.parse(bytes.toString('utf8'));
  } catch (e) {
    throw new ModelError(`clap.json is not JSON: ${e.message}`);
  }
  if (!c || typeof c !== 'object' || Array.isArray(c)) throw new ModelError('clap.json is not an object');
  const cfg = {
    sampleRate: positiveInt(c, 'sample_rate'),
    nFft: positiveInt(c, 'n_fft'),
    hop: positiveInt(c, 'hop_length'),
    nMels: positiveInt(c, 'n_mels'),
    embedDim: positiveInt(c, 'embed_dim'),
    maxTokens: positiveInt(c, 'max_tokens', 77),
    windowSeconds: Number(c.window_seconds ?? 10),
    audioInput: String(c.audio_input ?? 'input_features'),
    audioOutput: String(c.audio_output ?? 'audio_embeds'),
    textInputs: Array.isArray(c.text_inputs) ? c.text_inputs.map(String) : ['input_ids', 'attention_mask'],
    textOutput: String(c.text_output ?? 'text_embeds'),
    padId: Number.isInteger(c.pad_token_id) ? c.pad_token_id : 1,
  };
  if (cfg.nFft & (cfg.nFft - 1)) throw new ModelError(`clap.json: n_fft ${cfg.nFft} is not a power of two`);
  if (!(cfg.windowSeconds > 0) || cfg.windowSeconds > 600)
    throw new ModelError(`clap.json: window_seconds ${c.window_seconds} is out of range`);
  if (cfg.textInputs.length < 1) throw new ModelError('clap.json: text_inputs is empty');
  return cfg;
}

const dimText = (dims) => `[${(dims ?? []).map((d) => (typeof d === 'number' ? d : String(d))).join(', ')}]`;
const fixedIs = (d, v) => typeof d !== 'number' || d < 0 || d === v;

function metaOf(list, name) {
  return (list ?? []).find((m) => m && m.name === name);
}

function checkAudio(session, cfg, frames) {
  if (!session.inputNames.includes(cfg.audioInput))
    throw new ModelError(`the audio model has no input ${cfg.audioInput} (it has ${session.inputNames.join(', ')})`);
  if (!session.outputNames.includes(cfg.audioOutput))
    throw new ModelError(`the audio model has no output ${cfg.audioOutput} (it has ${session.outputNames.join(', ')})`);
  const input = metaOf(session.inputMetadata, cfg.audioInput);
  const dims = input?.shape ?? [];
  if (!input?.isTensor || input.type !== 'float32' || dims.length !== 4 || !fixedIs(dims[1], 1) ||
      !fixedIs(dims[2], frames) || !fixedIs(dims[3], cfg.nMels))
    throw new ModelError(
      `the audio model's input ${cfg.audioInput} is ${input?.type} ${dimText(dims)}, clap.json needs float32 [batch, 1, ${frames}, ${cfg.nMels}]`,
    );
  const output = metaOf(session.outputMetadata, cfg.audioOutput);
  const od = output?.shape ?? [];
  if (output && (od.length !== 2 || !fixedIs(od[1], cfg.embedDim)))
    throw new ModelError(
      `the audio model's output ${cfg.audioOutput} is ${dimText(od)}, clap.json needs [batch, ${cfg.embedDim}]`,
    );
  return { batchOpen: typeof dims[0] !== 'number' || dims[0] < 0 };
}

function checkText(session, cfg) {
  const inputs = {};
  for (const name of cfg.textInputs) {
    if (!session.inputNames.includes(name))
      throw new ModelError(`the text model has no input ${name} (it has ${session.inputNames.join(', ')})`);
    const m = metaOf(session.inputMetadata, name);
    const dims = m?.shape ?? [];
    if (!m?.isTensor || !['int64', 'int32'].includes(m.type) || dims.length !== 2)
      throw new ModelError(`the text model's input ${name} is ${m?.type} ${dimText(dims)}, not int64 [batch, tokens]`);
    inputs[name] = { type: m.type, seq: typeof dims[1] === 'number' && dims[1] > 0 ? dims[1] : null };
  }
  for (const name of session.inputNames)
    if (!cfg.textInputs.includes(name))
      throw new ModelError(`the text model wants the input ${name}, which clap.json does not name`);
  if (!session.outputNames.includes(cfg.textOutput))
    throw new ModelError(`the text model has no output ${cfg.textOutput} (it has ${session.outputNames.join(', ')})`);
  const output = metaOf(session.outputMetadata, cfg.textOutput);
  const od = output?.shape ?? [];
  if (output && (od.length !== 2 || !fixedIs(od[1], cfg.embedDim)))
    throw new ModelError(
      `the text model's output ${cfg.textOutput} is ${dimText(od)}, clap.json needs [batch, ${cfg.embedDim}]`,
    );
  return inputs;
}

function readLabels(bytes, dim) {
  let arrays;
  try {
    arrays = readNpz(bytes, 'clap_labels.npz');
  } catch (e) {
    throw new ModelError(e.message);
  }
  const labels = {};
  for (const group of kLabelGroups) {
    const texts = arrays[group];
    const emb = arrays[`${group}_emb`];
    if (!texts && !emb) {
      labels[group] = { texts: [], emb: new Float32Array(0) };
      continue;
    }
    if (!texts || !Array.isArray(texts.data) || texts.shape.length !== 1)
      throw new ModelError(`clap_labels.npz: ${group} must be a list of texts`);
    if (!emb || emb.shape.length !== 2 || emb.shape[0] !== texts.data.length || emb.shape[1] !== dim)
      throw new ModelError(
        `clap_labels.npz: ${group}_emb is ${dimText(emb?.shape)}, needs [${texts.data.length}, ${dim}]`,
      );
    labels[group] = { texts: texts.data, emb: normaliseRows(emb.data, dim) };
  }
  if (!labels.names.texts.length) labels.names = labels.kinds;
  return labels;
}

// Embeddings (n of dim) as the scoring graph takes them: int8 [dim, n],
// each embedding a column with its own scale.
export function quantise(embeddings, dim) {
  const n = embeddings.length;
  const values = new Int8Array(dim * n);
  const scales = new Float32Array(n);
  embeddings.forEach((e, j) => {
    let top = 0;
    for (let k = 0; k < dim; k++) top = Math.max(top, Math.abs(e[k]));
    const s = top / 127 || 1;
    scales[j] = s;
    for (let k = 0; k < dim; k++) values[k * n + j] = Math.round(e[k] / s);
  });
  return { n, values, scales, zeros: new Int8Array(n) };
}

export function normaliseRows(data, dim) {
  const out = new Float32Array(data.length);
  for (let r = 0; r < data.length / dim; r++) {
    let n = 0;
    for (let k = 0; k < dim; k++) n += data[r * dim + k] ** 2;
    n = Math.sqrt(n) || 1;
    for (let k = 0; k < dim; k++) out[r * dim + k] = data[r * dim + k] / n;
  }
  return out;
}

function normalised(v) {
  return normaliseRows(v, v.length);
}

// The loaded set: features, embeddings of sound windows and of texts, labels.
export class ModelSet {
  static async load(dir, threads) {
    const { files, identity, audioIdentity } = await modelFiles(dir).catch((e) => {
      throw e instanceof ModelError ? e : new ModelError(e.message);
    });
    const cfg = readConfig(await readFileChecked(files.config.path));
    let filters;
    try {
      filters = readNpy(await readFileChecked(files.mel.path), 'clap_mel.npy');
    } catch (e) {
      throw new ModelError(e.message);
    }
    const bins = cfg.nFft / 2 + 1;
    if (!(filters.data instanceof Float32Array) || filters.shape.length !== 2 ||
        filters.shape[0] !== bins || filters.shape[1] !== cfg.nMels)
      throw new ModelError(`clap_mel.npy is ${dimText(filters.shape)}, clap.json needs [${bins}, ${cfg.nMels}]`);
    const features = new Features({ ...cfg, filters: filters.data });

    let ort;
    try {
      ort = require('onnxruntime-node');
    } catch (e) {
      throw new ModelError(`the ONNX runtime did not load: ${e.message}`);
    }
    const options = { graphOptimizationLevel: 'all', intraOpNumThreads: threads, interOpNumThreads: 1 };
    const open = async (path, what) => {
      try {
        return await ort.InferenceSession.create(path, options);
      } catch (e) {
        throw new ModelError(`the ${what} model ${path} did not load: ${e.message}`);
      }
    };
    const audio = await open(files.audio.path, 'audio');
    const audioShape = checkAudio(audio, cfg, features.frames);
    const text = await open(files.text.path, 'text');
    const textInputs = checkText(text, cfg);

    let tokenizer;
    try {
      const { Tokenizer } = await import('@huggingface/tokenizers');
      const json = JSON.parse((await readFileChecked(files.tokenizer.path)).toString('utf8'));
      let config = {};
      try {
        config = JSON.parse(await fsp.readFile(join(dir, 'clap_tok', 'tokenizer_config.json'), 'utf8'));
      } catch {
        // optional beside tokenizer.json
      }
      tokenizer = new Tokenizer(json, config);
    } catch (e) {
      throw new ModelError(`clap_tok/tokenizer.json did not load: ${e.message}`);
    }
    const labels = readLabels(await readFileChecked(files.labels.path), cfg.embedDim);
    const scorer = await ort.InferenceSession.create(Buffer.from(kScoresModel, 'base64'), options);
    return new ModelSet({
      ort, cfg, features, audio, audioShape, text, textInputs, tokenizer, labels, identity, audioIdentity, scorer,
    });
  }

  constructor(parts) {
    Object.assign(this, parts);
  }

  get dim() {
    return this.cfg.embedDim;
  }

  outputRows(tensor, rows, what) {
    const d = tensor?.dims ?? [];
    if (tensor?.type !== 'float32' || d.length !== 2 || d[0] !== rows || d[1] !== this.dim)
      throw new ModelError(`the ${what} model answered ${tensor?.type} ${dimText(d)}, not float32 [${rows}, ${this.dim}]`);
    return tensor.data;
  }

  // The mean of the windows' normalised embeddings, normalised.
  async embedWindows(windows) {
    const { frames, nMels } = this.features;
    const size = frames * nMels;
    const sum = new Float32Array(this.dim);
    const batch = this.audioShape.batchOpen ? 8 : 1;
    for (let i = 0; i < windows.length; i += batch) {
      const part = windows.slice(i, i + batch);
      const data = new Float32Array(part.length * size);
      part.forEach((w, k) => data.set(w, k * size));
      const input = new this.ort.Tensor('float32', data, [part.length, 1, frames, nMels]);
      let out;
      try {
        out = await this.audio.run({ [this.cfg.audioInput]: input });
      } catch (e) {
        throw new ModelError(`the audio model did not run: ${e.message}`);
      }
      const rows = normaliseRows(this.outputRows(out[this.cfg.audioOutput], part.length, 'audio'), this.dim);
      for (let r = 0; r < part.length; r++)
        for (let k = 0; k < this.dim; k++) sum[k] += rows[r * this.dim + k];
    }
    return normalised(sum);
  }

  // Normalised embeddings of texts, one row each.
  async embedTexts(texts) {
    const ids = texts.map((t) => {
      let row = this.tokenizer.encode(String(t)).ids;
      if (row.length > this.cfg.maxTokens) row = [...row.slice(0, this.cfg.maxTokens - 1), row[row.length - 1]];
      return row;
    });
    const fixed = Object.values(this.textInputs).find((i) => i.seq)?.seq;
    const len = fixed ?? Math.max(1, ...ids.map((r) => r.length));
    const feeds = {};
    const [idName, maskName] = this.cfg.textInputs;
    const tensorOf = (name, fill) => {
      const wide = this.textInputs[name].type === 'int64';
      const data = wide ? new BigInt64Array(ids.length * len) : new Int32Array(ids.length * len);
      ids.forEach((row, r) => {
        for (let i = 0; i < len; i++) {
          const v = fill(row, i);
          data[r * len + i] = wide ? BigInt(v) : v;
        }
      });
      return new this.ort.Tensor(wide ? 'int64' : 'int32', data, [ids.length, len]);
    };
    feeds[idName] = tensorOf(idName, (row, i) => (i < row.length ? row[i] : this.cfg.padId));
    if (maskName) feeds[maskName] = tensorOf(maskName, (row, i) => (i < row.length ? 1 : 0));
    let out;
    try {
      out = await this.text.run(feeds);
    } catch (e) {
      throw new ModelError(`the text model did not run: ${e.message}`);
    }
    return normaliseRows(this.outputRows(out[this.cfg.textOutput], texts.length, 'text'), this.dim);
  }

  // Dot products of each query (normalised) with every row of a quantised
  // matrix (quantise()): [b, n], row-major.
  async scores(matrix, queries) {
    const b = queries.length;
    const d = this.dim;
    let top = 0;
    for (const v of queries) for (let k = 0; k < d; k++) top = Math.max(top, Math.abs(v[k]));
    // Seven bits around 64: the CPU's u8 x s8 products are summed in pairs
    // into 16 bits, which 255 x 127 x 2 would overflow.
    const scale = top / 63 || 1;
    const q = new Uint8Array(b * d);
    queries.forEach((v, j) => {
      for (let k = 0; k < d; k++) q[j * d + k] = Math.round(v[k] / scale) + 64;
    });
    const n = matrix.n;
    const T = this.ort.Tensor;
    const out = await this.scorer.run({
      queries: new T('uint8', q, [b, d]),
      rows: new T('int8', matrix.values, [d, n]),
      query_scale: new T('float32', new Float32Array([scale]), [1]),
      row_scales: new T('float32', matrix.scales, [n]),
      query_zero: new T('uint8', new Uint8Array([64]), [1]),
      row_zeros: new T('int8', matrix.zeros, [n]),
    });
    return out.scores.data;
  }

  // The best labels of a group for an embedding: [[text, score], ...].
  bestLabels(group, embedding, count) {
    const { texts, emb } = this.labels[group];
    const d = this.dim;
    const scored = texts.map((t, r) => {
      let s = 0;
      for (let k = 0; k < d; k++) s += emb[r * d + k] * embedding[k];
      return [t, Math.round(s * 10000) / 10000];
    });
    scored.sort((a, b) => b[1] - a[1]);
    return scored.slice(0, count);
  }
}
