// The program's own AI search engine through the page server, on the small
// model set widened to the published 512 dimensions:
// - an index run of 150 sounds (sfx_ai_index after sfx_ai_clear,
//   so every round analyses them all and starts the service anew) against a
//   bare onnxruntime-node script that decodes the same files the same way
//   and runs the same model on them (bench/aisearch_bare_index.mjs), rounds
//   interleaved (goal within 1.5x);
// - a text search over 100,000 stored embeddings (sfx_ai_search, fast pass)
//   against the bare round trip of a trivial command on the same road
//   (goal: at most one frame, 16 ms, added).
// Run by bench/run.sh (through testing/e2e/run.sh --bench).
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, openSync, rmSync, statSync, writeSync, closeSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { info, origin, scratch } from '../testing/e2e/lib/harness.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const dataRoot = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio');
const models = join(dataRoot, 'models');
const quick = !!process.env.CV_BENCH_QUICK;
const sounds = quick ? 60 : 150;
const indexRounds = benchRounds(3);
const searchRounds = benchRounds(50);
const stored = 100_000;
const dim = 512;

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

async function call(cmd, args = {}) {
  const r = await fetch(`${origin}/__ipc/invoke`, {
    method: 'POST',
    headers: { 'X-CV-Secret': info.secret, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args, window: 'main' }),
  });
  const reply = await r.json();
  if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
}

// A mono 16-bit WAV of a tone (a few kinds, so the rows differ).
function writeWav(path, seconds, freq, rate = 16000) {
  const n = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * freq * i) / rate)), 44 + i * 2);
  writeFileSync(path, buf);
}

function timeMs(fn) {
  const t0 = process.hrtime.bigint();
  return Promise.resolve(fn()).then(() => Number(process.hrtime.bigint() - t0) / 1e6);
}

execFileSync('/usr/bin/python3', [join(root, 'aisearch', 'testdata', 'clap_models.py'), 'make', models, 'wide']);
const lib = join(scratch, 'ai-bench-lib');
rmSync(lib, { recursive: true, force: true });
mkdirSync(lib, { recursive: true });
const files = [];
for (let i = 0; i < sounds; i++) {
  const p = join(lib, `s${String(i).padStart(4, '0')}.wav`);
  writeWav(p, 1 + (i % 4) * 0.75, 200 + (i % 37) * 97);
  files.push(p);
}
if ((await call('sfx_ai_available')) !== true) throw new Error('sfx_ai_available is not true');

// ---- the index run against the bare script
const ours = [];
const bare = [];
for (let r = 0; r < indexRounds; r++) {
  await call('sfx_ai_clear');
  let reply;
  ours.push(await timeMs(async () => {
    reply = await call('sfx_ai_index', { roots: [lib] });
  }));
  if (reply.embedded !== sounds) throw new Error(`sfx_ai_index: ${JSON.stringify(reply)}`);
  // Started without blocking this script: a loop held for the whole run
  // leaves the kept connection's timers to fire under the next call.
  bare.push(await timeMs(() => new Promise((resolve, reject) => {
    execFile('node', [join(root, 'bench', 'aisearch_bare_index.mjs'), models, lib], { encoding: 'utf8', maxBuffer: 1 << 24 }, (err, stdout, stderr) => {
      if (err || !stdout.startsWith(`OK ${sounds}`)) reject(new Error(`the bare run: ${err ? err.message : ''}${stdout}${stderr}`));
      else resolve();
    });
  })));
}
const o = median(ours), b = median(bare);
console.log(`BENCH aisearch_index_${sounds} ${o.toFixed(1)} ms ${b.toFixed(1)} ${(o / b).toFixed(2)} <=1.5 a bare onnxruntime-node script decoding the same files and running the same model`);

// ---- a text search over 100,000 stored embeddings
await call('sfx_ai_clear');
const identity = ['clap_audio_int8.onnx', 'clap.json', 'clap_mel.npy']
  .map((f) => statSync(join(models, f)))
  .map((st) => `${st.size}:${st.mtimeMs}`)
  .join('|');
const entries = [];
for (let i = 0; i < stored; i++) entries.push([`/bench/stored/s${i}.wav`, 1000, '1', 0, 1.5, -20, 0.6, 0]);
const header = Buffer.from(JSON.stringify({ dim, model: identity, entries }), 'utf8');
const head = Buffer.alloc(12);
head.write('CVAIIDX1', 0, 'latin1');
head.writeUInt32LE(header.length, 8);
const cache = join(dataRoot, 'cache', 'sfx');
mkdirSync(cache, { recursive: true });
const fd = openSync(join(cache, 'sounds.idx'), 'w');
writeSync(fd, head);
writeSync(fd, header);
writeSync(fd, Buffer.alloc((4 - ((12 + header.length) % 4)) % 4));
let seed = 1;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) - 0.5;
const block = 1000;
for (let s = 0; s < stored; s += block) {
  const rows = new Float32Array(block * dim);
  for (let r = 0; r < block; r++) {
    let n = 0;
    for (let k = 0; k < dim; k++) n += (rows[r * dim + k] = rand()) ** 2;
    n = Math.sqrt(n);
    for (let k = 0; k < dim; k++) rows[r * dim + k] /= n;
  }
  writeSync(fd, Buffer.from(rows.buffer));
}
closeSync(fd);

// The first search loads the index; then searches and bare calls alternate.
const first = await call('sfx_ai_search', { text: 'dog', fast: true, limit: 300 });
if (first.items?.length !== 300) throw new Error(`sfx_ai_search: ${JSON.stringify(first).slice(0, 300)}`);
const search = [];
const trip = [];
const texts = ['dog barking', 'rain on a roof', 'a short beep', 'storm'];
for (let r = 0; r < searchRounds; r++) {
  search.push(await timeMs(() => call('sfx_ai_search', { text: texts[r % texts.length], fast: true, limit: 300 })));
  trip.push(await timeMs(() => call('dev_build')));
}
const s = median(search), t = median(trip);
console.log(`BENCH aisearch_search_100k_added ${(s - t).toFixed(2)} ms ${t.toFixed(2)} - abs<=16 the bare round trip of a trivial command (search itself ${s.toFixed(2)} ms)`);

await call('sfx_ai_clear');
for (const f of ['clap_audio_int8.onnx', 'clap_text_int8.onnx', 'clap.json', 'clap_mel.npy', 'clap_labels.npz', 'clap_tok'])
  rmSync(join(models, f), { recursive: true, force: true });
rmSync(lib, { recursive: true, force: true });
