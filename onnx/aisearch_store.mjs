// One index of the search engine (sounds or music): per file its size and
// time, what the analysis found and its embedding, kept in the AI cache as
// one binary file written whole (a temporary file, then a rename):
//   "CVAIIDX1", u32 header length, the header (JSON), padding to 4 bytes,
//   float32 rows [entries with an embedding, dim] in the header's order.
import { constants as fsc, promises as fsp } from 'node:fs';
import { dirname } from 'node:path';

import { quantise } from './aisearch_models.mjs';

const kMagic = 'CVAIIDX1';

// The whole of a regular file; anything else (a pipe, a device) is refused
// with the code NOTREGULAR, never waited on.
async function readRegular(path) {
  const fh = await fsp.open(path, fsc.O_RDONLY | fsc.O_NONBLOCK | fsc.O_NOCTTY);
  try {
    if (!(await fh.stat()).isFile()) throw Object.assign(new Error('not a regular file'), { code: 'NOTREGULAR' });
    return await fh.readFile();
  } finally {
    await fh.close();
  }
}

export class Store {
  constructor(file) {
    this.file = file;
    this.entries = new Map();
    this.dim = 0;
    this.model = '';
    this.dirty = false;
    this.saving = Promise.resolve();
    this.matrixCache = null;
  }

  // Reads the cache; a missing or damaged file is an empty index, one made
  // with another audio model is dropped (its embeddings do not compare). A
  // file that is there but cannot be read is no empty index: the load fails
  // (and is tried again by the next request), so nothing overwrites it.
  async load(audioIdentity, dim) {
    this.dim = dim;
    this.model = audioIdentity;
    // What a write cut off by a kill left behind.
    await fsp.rm(this.tmpFile(), { force: true }).catch(() => {});
    let bytes;
    try {
      bytes = await readRegular(this.file);
    } catch (e) {
      // No file, or a folder on its way missing: nothing indexed yet.
      if (e.code === 'ENOENT' || e.code === 'ENOTDIR') return;
      if (e.code !== 'NOTREGULAR') throw new Error(`${this.file} could not be read: ${e.code ?? e.message}`);
      bytes = Buffer.alloc(0);
    }
    try {
      if (bytes.length < 12 || bytes.toString('latin1', 0, 8) !== kMagic) throw new Error('not an index file');
      const hlen = bytes.readUInt32LE(8);
      const header = JSON.parse(bytes.toString('utf8', 12, 12 + hlen));
      if (header.model !== audioIdentity || header.dim !== dim) {
        console.error(`aisearch: ${this.file} was made with another model set; analysing anew`);
        this.dirty = true;
        return;
      }
      const start = 12 + hlen + ((4 - ((12 + hlen) % 4)) % 4);
      const whole = Math.max(0, Math.floor((bytes.length - start) / 4)) * 4;
      const rows = new Float32Array(bytes.buffer.slice(bytes.byteOffset + start, bytes.byteOffset + start + whole));
      // Rows cut off at the end (a copy or a disk that failed): the entries
      // whose rows are whole stay, the others are analysed anew.
      let r = 0, cut = 0;
      for (const [path, size, mtime, failed, duration, level, energy, bpm] of header.entries) {
        let emb = null;
        if (!failed) {
          if ((r + 1) * dim > rows.length) {
            cut++;
            continue;
          }
          emb = rows.slice(r * dim, (r + 1) * dim);
          r++;
        }
        this.entries.set(path, { path, size, mtime, failed: !!failed, duration, level, energy, bpm, emb });
      }
      if (cut) {
        console.error(`aisearch: ${this.file} is cut short; ${cut} of its sounds are analysed anew`);
        this.dirty = true;
      }
    } catch (e) {
      console.error(`aisearch: ${this.file} is damaged (${e.message}); analysing anew`);
      this.entries.clear();
      this.dirty = true;
    }
  }

  get(path) {
    return this.entries.get(path);
  }

  set(entry) {
    this.entries.set(entry.path, entry);
    this.changed();
  }

  delete(path) {
    const gone = this.entries.delete(path);
    if (gone) this.changed();
    return gone;
  }

  changed() {
    this.dirty = true;
    this.matrixCache = null;
  }

  // The entries with an embedding and their embeddings quantised for the
  // scoring graph, kept until the next change.
  matrix() {
    if (!this.matrixCache) {
      const list = [...this.entries.values()].filter((e) => e.emb);
      this.matrixCache = { list, quantised: quantise(list.map((e) => e.emb), this.dim) };
    }
    return this.matrixCache;
  }

  // Writes the index when it changed; saves run one after the other.
  save() {
    this.saving = this.saving.then(() => this.write()).catch((e) => {
      console.error(`aisearch: could not write ${this.file}: ${e.message}`);
    });
    return this.saving;
  }

  tmpFile() {
    return `${this.file}.tmp`;
  }

  // A failed write leaves the changes to be written by the next save (also
  // the one at the end), and no temporary file behind.
  async write() {
    if (!this.dirty) return;
    this.dirty = false;
    try {
      await this.writeWhole();
    } catch (e) {
      this.dirty = true;
      await fsp.rm(this.tmpFile(), { force: true }).catch(() => {});
      throw e;
    }
  }

  async writeWhole() {
    const list = [...this.entries.values()];
    const header = Buffer.from(
      JSON.stringify({
        dim: this.dim,
        model: this.model,
        entries: list.map((e) => [e.path, e.size, e.mtime, e.failed ? 1 : 0, e.duration, e.level, e.energy, e.bpm]),
      }),
      'utf8',
    );
    const withEmb = list.filter((e) => e.emb);
    const head = Buffer.alloc(12);
    head.write(kMagic, 0, 'latin1');
    head.writeUInt32LE(header.length, 8);
    const pad = Buffer.alloc((4 - ((12 + header.length) % 4)) % 4);
    const rows = new Float32Array(withEmb.length * this.dim);
    withEmb.forEach((e, i) => rows.set(e.emb, i * this.dim));
    await fsp.mkdir(dirname(this.file), { recursive: true });
    const fh = await fsp.open(this.tmpFile(), 'w', 0o600);
    try {
      await fh.writev([head, header, pad, Buffer.from(rows.buffer, rows.byteOffset, rows.byteLength)]);
      await fh.sync();
    } finally {
      await fh.close();
    }
    await fsp.rename(this.tmpFile(), this.file);
  }
}

// The `limit` best of n candidates by `scoreOf(i)`, as [index, score],
// best first (ties by index); `skip(i)` leaves one out.
export function topIndices(n, limit, scoreOf, skip) {
  if (limit <= 0 || n === 0) return [];
  // A min-heap of the best so far.
  const cap = Math.min(limit, n);
  const heapI = new Int32Array(cap);
  const heapS = new Float64Array(cap);
  let size = 0;
  const swap = (a, b) => {
    [heapS[a], heapS[b]] = [heapS[b], heapS[a]];
    [heapI[a], heapI[b]] = [heapI[b], heapI[a]];
  };
  for (let i = 0; i < n; i++) {
    if (skip && skip(i)) continue;
    let s = scoreOf(i);
    if (!Number.isFinite(s)) s = 0;
    if (size < cap) {
      let j = size++;
      heapS[j] = s;
      heapI[j] = i;
      while (j > 0) {
        const p = (j - 1) >> 1;
        if (heapS[p] <= heapS[j]) break;
        swap(p, j);
        j = p;
      }
    } else if (s > heapS[0]) {
      heapS[0] = s;
      heapI[0] = i;
      for (let j = 0; ; ) {
        const l = 2 * j + 1, r = l + 1;
        let m = j;
        if (l < size && heapS[l] < heapS[m]) m = l;
        if (r < size && heapS[r] < heapS[m]) m = r;
        if (m === j) break;
        swap(j, m);
        j = m;
      }
    }
  }
  const out = [];
  for (let i = 0; i < size; i++) out.push([heapI[i], heapS[i]]);
  out.sort((a, b) => b[1] - a[1] || a[0] - b[0]);
  return out;
}
