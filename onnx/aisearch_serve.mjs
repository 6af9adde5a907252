// The program's own AI sound search service, started like the helper's
// ("serve"): one JSON request a line on standard input, one reply (with the
// request's id) or progress event ({"ev":"progress","done","total"}) a line
// on standard output, errors in words on standard error. Input is read
// all through a long index run; the service ends when its input closes.
//
// $CS_ONNX is the model set (see aisearch_models.mjs), $CS_DATA the data
// root: the indexes live in its cache/sfx, $CS_THREADS bounds the runtime.
import { bytesToText, textToBytes } from './path_text.mjs';
import { promises as fsp } from 'node:fs';
import { extname, join, sep } from 'node:path';
import { createInterface } from 'node:readline';

import { analyse, decibels, energyOf, tempoOf } from './aisearch_audio.mjs';
import { ModelError, ModelSet, modelFiles } from './aisearch_models.mjs';
import { Store, topIndices } from './aisearch_store.mjs';

const kAudio = new Set(['.wav', '.mp3', '.flac', '.ogg', '.m4a', '.aif', '.aiff', '.opus', '.wma', '.aac']);
const kSaveEveryMs = 3000;

const modelsDir = process.env.CS_ONNX || '';
const dataRoot = process.env.CS_DATA || '';
const threads = Math.max(1, Math.min(6, Number.parseInt(process.env.CS_THREADS ?? '2', 10) || 2));

class RequestError extends Error {}

// Once nobody reads the answers (the program has gone), they are dropped:
// the work goes on until the input closes, and what it analysed is kept.
let outputGone = false;
process.stdout.on('error', () => {
  outputGone = true;
});

function write(obj) {
  if (!outputGone) process.stdout.write(JSON.stringify(obj) + '\n');
}

function logError(text) {
  process.stderr.write(`aisearch: ${String(text).replace(/[\r\n]+/g, ' ')}\n`);
}

// ---- the model set, loaded on first use and again when its files change

let loaded = null; // { identity, promise }

async function models() {
  if (!modelsDir) throw new ModelError('CS_ONNX is not set');
  const { identity } = await modelFiles(modelsDir);
  if (!loaded || loaded.identity !== identity) {
    loaded = { identity, promise: ModelSet.load(modelsDir, threads) };
    loaded.promise.catch(() => {});
  }
  return loaded.promise;
}

// ---- the two indexes

const stores = {}; // 'sounds' | 'music' -> { model, dim, promise of a Store }

function store(music, set) {
  const key = music ? 'music' : 'sounds';
  const held = stores[key];
  if (held && held.model === set.audioIdentity && held.dim === set.dim) return held.promise;
  const promise = (async () => {
    if (held) await (await held.promise.catch(() => ({ saving: null }))).saving;
    const s = new Store(join(dataRoot, 'cache', 'sfx', music ? 'music.idx' : 'sounds.idx'));
    await s.load(set.audioIdentity, set.dim);
    return s;
  })();
  const mine = { model: set.audioIdentity, dim: set.dim, promise };
  stores[key] = mine;
  // An index that could not be read is read again by the next request.
  promise.catch(() => {
    if (stores[key] === mine) delete stores[key];
  });
  return promise;
}

// The folders of the latest load of each index: searches stay within them.
const scopes = { sounds: null, music: null };

// ---- pause, cancel and the runs

let paused = false;
let pauseWaiters = [];
const runs = new Set(); // running index runs: { cancelled, child }
let runChain = Promise.resolve(); // one index run at a time

function setPaused(v) {
  paused = v;
  if (!v) {
    for (const w of pauseWaiters) w();
    pauseWaiters = [];
  }
}

function whilePaused(run) {
  if (!paused || run.cancelled) return Promise.resolve();
  return new Promise((r) => {
    pauseWaiters.push(r);
    run.wake = r;
  });
}

function cancelRuns() {
  for (const run of runs) {
    run.cancelled = true;
    run.wake?.();
    run.child?.kill('SIGKILL');
  }
}

// ---- files

function under(path, roots) {
  return roots.some((r) => {
    const base = r.endsWith(sep) ? r : r + sep;
    return path === r || path.startsWith(base);
  });
}

function isAudioName(name) {
  return kAudio.has(extname(name).toLowerCase());
}

// Audio files below the roots (regular files, links to them followed; a
// folder reached twice is walked once). Folders that could not be listed,
// and roots without a sound, come back too: what was indexed below them is
// not taken as gone.
// Paths come and go in the program's text form (./path_text.mjs) and are
// opened by their bytes: a name that is not UTF-8 is a sound like any other.
async function walk(roots) {
  const files = [];
  const unreadable = [];
  const seen = new Set();
  // `dir` is the folder's bytes.
  const visit = async (dir) => {
    let st;
    try {
      st = await fsp.stat(dir);
    } catch {
      unreadable.push(bytesToText(dir));
      return;
    }
    if (!st.isDirectory()) return;
    const key = `${st.dev}:${st.ino}`;
    if (seen.has(key)) return;
    seen.add(key);
    let list;
    try {
      list = await fsp.readdir(dir, { withFileTypes: true, encoding: 'buffer' });
    } catch {
      unreadable.push(bytesToText(dir));
      return;
    }
    // In byte order, as the names are.
    list.sort((a, b) => Buffer.compare(a.name, b.name));
    const slash = Buffer.from('/');
    for (const d of list) {
      const p = dir.length && dir[dir.length - 1] === 0x2f ? Buffer.concat([dir, d.name]) : Buffer.concat([dir, slash, d.name]);
      const name = bytesToText(d.name);
      if (d.isDirectory()) await visit(p);
      else if (d.isFile()) {
        if (isAudioName(name)) files.push(bytesToText(p));
      } else if (d.isSymbolicLink()) {
        const t = await fsp.stat(p).catch(() => null);
        if (t?.isDirectory()) await visit(p);
        else if (t?.isFile() && isAudioName(name)) files.push(bytesToText(p));
        // A link that leads nowhere (its drive unplugged): what was indexed
        // below it is not taken as gone.
        else if (!t) unreadable.push(bytesToText(p));
      }
    }
  };
  for (const r of roots) {
    const before = files.length;
    await visit(textToBytes(r));
    // An unmounted drive's folder reads as empty: that is no sign that its
    // sounds are gone.
    if (files.length === before) unreadable.push(r);
  }
  return { files, unreadable };
}

async function identityOf(path) {
  try {
    const st = await fsp.stat(textToBytes(path), { bigint: true });
    if (!st.isFile()) return null;
    return { size: Number(st.size), mtime: st.mtimeNs.toString() };
  } catch {
    return null;
  }
}

// Decodes and embeds one file: the index entry (without size and time).
async function analyseFile(path, set, run) {
  const a = await analyse(path, set.features, {
    cancelled: () => !!run?.cancelled,
    onChild: (c) => {
      if (run) run.child = c;
    },
  });
  if (run) run.child = null;
  if (!a.windows.length) throw new Error(`${path}: nothing to analyse`);
  const emb = await set.embedWindows(a.windows);
  return {
    path,
    failed: false,
    duration: Math.round(a.duration * 1000) / 1000,
    level: Math.round(decibels(a.meanSquare) * 10) / 10,
    energy: Math.round(energyOf(a.meanSquare) * 1000) / 1000,
    bpm: tempoOf(a.windows, set.features),
    emb,
  };
}

// ---- request kinds

function textList(v, name) {
  if (!Array.isArray(v) || v.some((x) => typeof x !== 'string'))
    throw new RequestError(`bad request: ${name} must be a list of texts`);
  return v;
}

function limitOf(req, fallback) {
  const l = req.limit ?? fallback;
  if (!Number.isInteger(l) || l < 0) throw new RequestError('bad request: limit must be a whole number');
  return l;
}

// One index run; `run` was entered into `runs` when its request came in, so
// a cancel reaches it also while it waits for the run before it.
async function indexRun(req, music, run) {
  const roots = textList(req.roots ?? [], 'roots');
  const only = req.only == null ? null : textList(req.only, 'only');
  // Folders on drives that are unplugged: their entries are not gone.
  const away = req.away == null ? [] : textList(req.away, 'away');
  const set = await models();
  const idx = await store(music, set);
  if (run.cancelled) return { ok: false, error: 'cancelled' };
  let files, unreadable = [];
  if (only) {
    files = [];
    for (const p of only) if (under(p, roots) && isAudioName(p) && (await identityOf(p))) files.push(p);
  } else {
    ({ files, unreadable } = await walk(roots));
    unreadable.push(...away);
    if (run.cancelled) return { ok: false, error: 'cancelled' };
    // Files gone from a folder that was read are gone from the index.
    const present = new Set(files);
    for (const path of [...idx.entries.keys()])
      if (under(path, roots) && !present.has(path) && !under(path, unreadable)) idx.delete(path);
  }
  const work = [];
  for (const path of files) {
    const id = await identityOf(path);
    if (!id) continue;
    const e = idx.get(path);
    if (!e || e.size !== id.size || e.mtime !== id.mtime) work.push([path, id]);
  }
  let done = 0, embedded = 0, failed = 0;
  write({ ev: 'progress', done, total: work.length, music });
  let lastSave = Date.now();
  for (const [path, id] of work) {
    await whilePaused(run);
    if (run.cancelled) break;
    try {
      const entry = await analyseFile(path, set, run);
      idx.set({ ...entry, ...id });
      embedded++;
    } catch (e) {
      if (run.cancelled) break;
      if (e instanceof ModelError) throw e;
      // Kept as analysed, so an undecodable file is not tried on every run.
      logError(e.message);
      idx.set({ path, ...id, failed: true, duration: 0, level: -120, energy: 0, bpm: 0, emb: null });
      failed++;
    }
    done++;
    write({ ev: 'progress', done, total: work.length, music });
    if (Date.now() - lastSave > kSaveEveryMs) {
      lastSave = Date.now();
      idx.save();
    }
  }
  await idx.save();
  if (run.cancelled) return { ok: false, error: 'cancelled' };
  return { ok: true, indexed: files.length, embedded, failed };
}

function soundItem(e, set) {
  const [kind] = set.bestLabels('kinds', e.emb, 1);
  return [e.path, e.duration, e.energy, e.level, kind ? kind[0] : '', kind ? kind[1] : 0];
}

function musicItem(e, set) {
  const names = (group, n) => set.bestLabels(group, e.emb, n).map((l) => l[0]);
  return [e.path, e.duration, names('moods', 2), names('genres', 2), e.bpm, e.energy, names('instruments', 3)];
}

async function load(req, music) {
  const roots = textList(req.roots ?? [], 'roots');
  const set = await models();
  const idx = await store(music, set);
  scopes[music ? 'music' : 'sounds'] = roots;
  const items = [];
  for (const e of idx.entries.values())
    if (e.emb && under(e.path, roots)) items.push(music ? musicItem(e, set) : soundItem(e, set));
  items.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const rootRows = [];
  for (const r of roots) {
    const { files } = await walk([r]);
    let indexed = 0;
    for (const f of files) if (idx.get(f)) indexed++;
    rootRows.push([r, files.length, indexed]);
  }
  return { ok: true, items, roots: rootRows };
}

// The best entries of an index for `query` (normalised): cosines through
// the model set's scoring graph; `others` are scored alongside and handed
// to `adjust(entry, score, otherScores)`.
async function ranked(set, idx, query, limit, scope, { leaveOut, others = [], adjust } = {}) {
  const { list, quantised } = idx.matrix();
  const n = list.length;
  if (!n || limit <= 0) return [];
  const scores = await set.scores(quantised, [query, ...others]);
  const otherScores = (i) => others.map((_, r) => scores[(r + 1) * n + i]);
  const top = topIndices(
    n,
    limit,
    adjust ? (i) => adjust(list[i], scores[i], otherScores(i)) : (i) => scores[i],
    (leaveOut !== undefined || scope) && ((i) => list[i].path === leaveOut || (scope && !under(list[i].path, scope))),
  );
  return top.map(([i, s]) => [list[i].path, Math.round(s * 10000) / 10000]);
}

function meanRow(rows, dim, count) {
  const q = new Float32Array(dim);
  for (let r = 0; r < count; r++) for (let k = 0; k < dim; k++) q[k] += rows[r * dim + k];
  let n = 0;
  for (let k = 0; k < dim; k++) n += q[k] * q[k];
  n = Math.sqrt(n) || 1;
  for (let k = 0; k < dim; k++) q[k] /= n;
  return q;
}

const kShortS = 2.5;
const kLongS = 6;

async function search(req, music) {
  if (typeof req.text !== 'string') throw new RequestError('bad request: text must be a text');
  const limit = limitOf(req, music ? 60 : 300);
  const set = await models();
  const idx = await store(music, set);
  const qx = !music && req.qx && typeof req.qx === 'object' ? req.qx : null;
  const phrases = [req.text, ...(Array.isArray(qx?.en) ? qx.en.filter((p) => typeof p === 'string') : [])];
  const negs = Array.isArray(qx?.neg) ? qx.neg.filter((p) => typeof p === 'string' && p.trim()) : [];
  const rows = await set.embedTexts([...phrases, ...negs]);
  const d = set.dim;
  const query = meanRow(rows, d, phrases.length);
  const negRows = [];
  for (let r = 0; r < negs.length; r++) negRows.push(rows.subarray((phrases.length + r) * d, (phrases.length + r + 1) * d));
  const len = typeof qx?.len === 'string' ? qx.len : 'any';
  const kind = typeof qx?.kind === 'string' ? qx.kind.trim().toLowerCase() : '';
  const adjust =
    qx &&
    ((e, s, negScores) => {
      // The expansion's negatives push down, the length class and the kind
      // asked for weigh in.
      let worst = 0;
      for (const c of negScores) worst = Math.max(worst, c);
      s -= 0.5 * worst;
      if ((len === 'short' && e.duration > kShortS) || (len === 'long' && e.duration < kLongS)) s *= 0.85;
      if (kind) {
        const [best] = set.bestLabels('kinds', e.emb, 1);
        if (best && best[0].toLowerCase() === kind) s += 0.05;
      }
      return s;
    });
  const items = await ranked(set, idx, query, limit, scopes[music ? 'music' : 'sounds'], {
    others: negRows,
    adjust,
  });
  return { ok: true, items };
}

// A file's embedding: the index's, else analysed now (not stored).
async function embeddingOf(path, set, idx) {
  const e = idx.get(path);
  const id = await identityOf(path);
  if (e?.emb && (!id || (e.size === id.size && e.mtime === id.mtime))) return e.emb;
  if (!id) return null;
  try {
    return (await analyseFile(path, set, null)).emb;
  } catch (err) {
    if (err instanceof ModelError) throw err;
    logError(err.message);
    return null;
  }
}

async function similar(req, music) {
  if (typeof req.path !== 'string') throw new RequestError('bad request: path must be a text');
  const limit = limitOf(req, music ? 60 : 100);
  const set = await models();
  const idx = await store(music, set);
  const emb = await embeddingOf(req.path, set, idx);
  if (!emb) return { ok: true, items: [] };
  const items = await ranked(set, idx, emb, limit, scopes[music ? 'music' : 'sounds'], { leaveOut: req.path });
  return { ok: true, items };
}

async function names(req) {
  const paths = textList(req.paths ?? [], 'paths');
  const set = await models();
  const idx = await store(false, set);
  const items = {};
  for (const p of paths) {
    const emb = await embeddingOf(p, set, idx);
    if (emb) items[p] = set.bestLabels('names', emb, 3);
  }
  return { ok: true, items };
}

async function forget(req) {
  if (typeof req.path !== 'string') throw new RequestError('bad request: path must be a text');
  const music = req.music === true;
  const set = await models();
  const idx = await store(music, set);
  const gone = idx.delete(req.path);
  await idx.save();
  return { ok: true, forgot: gone };
}

async function handle(req) {
  switch (req.cmd) {
    case 'index':
    case 'music_index': {
      const music = req.cmd === 'music_index';
      const run = { cancelled: false, child: null };
      runs.add(run);
      const mine = runChain.then(() => indexRun(req, music, run)).finally(() => runs.delete(run));
      runChain = mine.catch(() => {});
      return mine;
    }
    case 'load':
      return load(req, false);
    case 'music_load':
      return load(req, true);
    case 'search':
      return search(req, false);
    case 'music_search':
      return search(req, true);
    case 'similar':
      return similar(req, false);
    case 'music_similar':
      return similar(req, true);
    case 'names':
      return names(req);
    case 'forget':
      return forget(req);
    case 'pause':
      setPaused(true);
      return { ok: true };
    case 'resume':
      setPaused(false);
      return { ok: true };
    case 'cancel':
      cancelRuns();
      return { ok: true };
    default:
      return { ok: false, error: `unknown request ${JSON.stringify(req.cmd ?? null)}` };
  }
}

async function answer(req) {
  let reply;
  try {
    reply = await handle(req);
  } catch (e) {
    if (e instanceof ModelError) {
      logError(`the model set does not fit: ${e.message}`);
      reply = { ok: false, error: 'models' };
    } else if (e instanceof RequestError) {
      reply = { ok: false, error: e.message };
    } else {
      logError(e.stack || e.message);
      reply = { ok: false, error: e.message || 'error' };
    }
  }
  write({ ...reply, id: req.id });
}

const pending = new Set();

function main() {
  if (!dataRoot) logError('CS_DATA is not set: the index is not kept');
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  lines.on('line', (text) => {
    let req;
    try {
      req = JSON.parse(text);
    } catch {
      return;
    }
    if (!req || typeof req !== 'object' || Array.isArray(req)) return;
    const p = answer(req).finally(() => pending.delete(p));
    pending.add(p);
  });
  lines.on('close', async () => {
    // What the runs have analysed so far is kept.
    cancelRuns();
    await Promise.race([
      Promise.allSettled([...pending]),
      new Promise((r) => setTimeout(r, 5000)),
    ]);
    await Promise.allSettled(Object.values(stores).map(async (h) => (await h.promise).save()));
    process.exit(0);
  });
}

main();
