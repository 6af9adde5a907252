// The sound library's text search, shared by the sound screens and the
// quick window: normalised tokens, stop words, stems, weighted fields and
// the retyped query of the other keyboard layout.

const STOP_WORDS = new Set(['и', 'в', 'во', 'на', 'с', 'со', 'по', 'для', 'из', 'от', 'до', 'у', 'о', 'а', 'к',
  'the', 'a', 'an', 'of', 'for', 'with', 'and', 'in', 'on']);
const NEGATIONS = new Set(['без', 'without', 'no']);
// Longest first, so the first that fits is the longest.
const RU_ENDINGS = ['иями', 'ями', 'ами', 'ого', 'его', 'ому', 'ему', 'ыми', 'ими', 'ая', 'яя', 'ое', 'ее', 'ые',
  'ие', 'ый', 'ий', 'ой', 'ей', 'ую', 'юю', 'ов', 'ев', 'ам', 'ям', 'ах', 'ях', 'ом', 'ем', 'ы', 'и', 'а', 'я', 'о',
  'е', 'у', 'ю', 'ь'].sort((a, b) => b.length - a.length);
const EN_ENDINGS = ['ing', 'es', 'ed', 's'];

const LETTER = /\p{L}/u;
const CYRILLIC = /[\u0400-\u04ff]/;

// Lower-case words: "BigBoom2" -> "big boom 2", "ё" -> "е".
export function normalize(text: string): string {
  return text
    .replace(/(\p{Ll})(\p{Lu})/gu, '$1 $2')
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/(\p{L})(\p{N})/gu, '$1 $2')
    .replace(/(\p{N})(\p{L})/gu, '$1 $2');
}

export function tokens(text: string): string[] {
  return normalize(text).match(/[\p{L}\p{N}]+/gu) ?? [];
}

export function stem(word: string): string {
  const endings = CYRILLIC.test(word) ? RU_ENDINGS : EN_ENDINGS;
  for (const e of endings) {
    if (word.endsWith(e)) {
      const s = word.slice(0, -e.length);
      return [...s].length >= 3 ? s : word;
    }
  }
  return word;
}

// The words of a query that search: stop words out, "без X" out whole.
export function queryWords(query: string): string[] {
  const out: string[] = [];
  const words = tokens(query);
  for (let i = 0; i < words.length; i++) {
    if (NEGATIONS.has(words[i])) { i++; continue; }
    if (!STOP_WORDS.has(words[i])) out.push(words[i]);
  }
  return out;
}

function withinEdits(a: string, b: string, max: number): boolean {
  if (Math.abs(a.length - b.length) > max) return false;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      best = Math.min(best, cur[j]);
    }
    if (best > max) return false;
    prev = cur;
  }
  return prev[b.length] <= max;
}

export interface SearchField { text: string; weight: number }

// Every distinct token once (with its stem), and per item the ids of its
// tokens with the best weight each. A query word is scored against the
// vocabulary once; only the items that hold a token of the rarest word are
// then looked at, each looking its tokens' scores up in small arrays.
export interface SearchIndex {
  vocab: string[];
  stems: string[];
  ids: Map<string, number>;
  // Per item its tokens' ids and weights, all items in one run each: item i
  // holds ids[offs[i]] .. ids[offs[i + 1] - 1].
  ids32: Int32Array;
  weights: Float32Array;
  offs: Int32Array;
  names: string[];
  // Built with the index: token ids in code-unit order (prefixes are
  // one range), by stem, and by first letter (the fuzzy matches); and per
  // token the items that hold it (token t: items[offs[t]] .. items[offs[t + 1] - 1]).
  lookup: {
    sorted: Int32Array; byStem: Map<string, number[]>; byFirst: Map<string, number[]>;
    holders: { offs: Int32Array; items: Int32Array };
  };
}

// Fields per item with their weights (name 1.0, kind 0.9, tags 0.8, ...).
export function buildIndex(items: { name: string; fields: SearchField[] }[]): SearchIndex {
  const vocab: string[] = [];
  const stems: string[] = [];
  const ids = new Map<string, number>();
  const idOf = (t: string): number => {
    let id = ids.get(t);
    if (id === undefined) {
      id = vocab.length;
      ids.set(t, id);
      vocab.push(t);
      stems.push(stem(t));
    }
    return id;
  };
  const offs = new Int32Array(items.length + 1);
  const idList: number[] = [];
  const wList: number[] = [];
  const names: string[] = [];
  items.forEach((it, n) => {
    const best = new Map<number, number>();
    for (const f of [{ text: it.name, weight: 1 }, ...it.fields]) {
      for (const t of tokens(f.text)) {
        const id = idOf(t);
        best.set(id, Math.max(best.get(id) ?? 0, f.weight));
      }
    }
    for (const [id, w] of best) {
      idList.push(id);
      wList.push(w);
    }
    offs[n + 1] = idList.length;
    names.push(tokens(it.name).join(' '));
  });
  const index = { vocab, stems, ids, ids32: Int32Array.from(idList), weights: Float32Array.from(wList), offs, names } as SearchIndex;
  index.lookup = lookupOf(index);
  return index;
}

function lookupOf(index: SearchIndex): SearchIndex['lookup'] {
  const { vocab, stems } = index;
  const sorted = Int32Array.from(vocab.keys()).sort((a, b) => (vocab[a] < vocab[b] ? -1 : vocab[a] > vocab[b] ? 1 : 0));
  const byStem = new Map<string, number[]>();
  const byFirst = new Map<string, number[]>();
  for (let i = 0; i < vocab.length; i++) {
    let l = byStem.get(stems[i]);
    if (!l) byStem.set(stems[i], (l = []));
    l.push(i);
    const f = vocab[i][0];
    let m = byFirst.get(f);
    if (!m) byFirst.set(f, (m = []));
    m.push(i);
  }
  return { sorted, byStem, byFirst, holders: holdersOf(index) };
}

function holdersOf(index: SearchIndex): { offs: Int32Array; items: Int32Array } {
  const { ids32, offs: itemOffs, vocab } = index;
  const offs = new Int32Array(vocab.length + 1);
  for (let j = 0; j < ids32.length; j++) offs[ids32[j] + 1]++;
  for (let t = 0; t < vocab.length; t++) offs[t + 1] += offs[t];
  const items = new Int32Array(ids32.length);
  const fill = offs.slice(0, vocab.length);
  for (let i = 0; i + 1 < itemOffs.length; i++) {
    for (let j = itemOffs[i]; j < itemOffs[i + 1]; j++) items[fill[ids32[j]]++] = i;
  }
  return { offs, items };
}

// The items holding a token the word scores, from the word that has the
// fewest: only they can match every word. In item order.
function candidates(index: SearchIndex, scores: Float32Array[]): Int32Array {
  const { offs, items } = index.lookup.holders;
  let pick = scores[0];
  let least = Infinity;
  for (const sc of scores) {
    let n = 0;
    for (let t = 0; t < sc.length; t++) if (sc[t] !== 0) n += offs[t + 1] - offs[t];
    if (n < least) {
      least = n;
      pick = sc;
    }
  }
  const count = index.names.length;
  const seen = new Uint8Array(count);
  let k = 0;
  for (let t = 0; t < pick.length; t++) {
    if (pick[t] === 0) continue;
    for (let p = offs[t]; p < offs[t + 1]; p++) {
      const i = items[p];
      if (!seen[i]) {
        seen[i] = 1;
        k++;
      }
    }
  }
  const out = new Int32Array(k);
  for (let i = 0, j = 0; j < k; i++) if (seen[i]) out[j++] = i;
  return out;
}

// Hits best first, equal scores in item order. The scores take few
// distinct values: the hits are laid out by score rather than compared pair
// by pair (a comparing sort only when there are many).
function ranked(hitI: Int32Array, hitS: Float64Array, n: number): { i: number; score: number }[] {
  const kFew = 64;
  const distinct = new Float64Array(kFew);
  const bucketOf = new Uint8Array(n);
  let d = 0;
  for (let k = 0; k < n; k++) {
    const v = hitS[k];
    let b = 0;
    while (b < d && distinct[b] !== v) b++;
    if (b === d) {
      if (d === kFew) {
        const all = Array.from({ length: n }, (_, j) => ({ i: hitI[j], score: hitS[j] }));
        return all.sort((x, y) => y.score - x.score || x.i - y.i);
      }
      distinct[d++] = v;
    }
    bucketOf[k] = b;
  }
  const order = Array.from({ length: d }, (_, b) => b).sort((x, y) => distinct[y] - distinct[x]);
  const start = new Int32Array(d);
  for (let k = 0; k < n; k++) start[bucketOf[k]]++;
  for (let r = 0, at = 0; r < d; r++) {
    const size = start[order[r]];
    start[order[r]] = at;
    at += size;
  }
  const out = new Array<{ i: number; score: number }>(n);
  for (let k = 0; k < n; k++) out[start[bucketOf[k]]++] = { i: hitI[k], score: hitS[k] };
  return out;
}

// The score of one query word against every token of the vocabulary: equal,
// same stem and prefix through the lookups; the substring scan only for
// words of 4 letters and more, the edit distance only within the first letter.
function wordScores(index: SearchIndex, w: string, last: boolean, strict: boolean): Float32Array {
  const { vocab } = index;
  const { sorted, byStem, byFirst } = index.lookup;
  const out = new Float32Array(vocab.length);
  const raise = (i: number, v: number) => { if (out[i] < v) out[i] = v; };
  const len = [...w].length;
  const fuzzy = !strict && len >= 4;
  if (fuzzy) {
    for (let i = 0; i < vocab.length; i++) if (vocab[i].includes(w)) out[i] = 1.2;
    const edits = len >= 8 ? 2 : 1;
    for (const i of byFirst.get(w[0]) ?? []) if (out[i] === 0 && withinEdits(vocab[i], w, edits)) out[i] = 1.6;
  }
  if (len >= 3 || last) {
    let lo = 0;
    let hi = sorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (vocab[sorted[mid]] < w) lo = mid + 1;
      else hi = mid;
    }
    for (let k = lo; k < sorted.length && vocab[sorted[k]].startsWith(w); k++) raise(sorted[k], 2.2);
  }
  for (const i of byStem.get(stem(w)) ?? []) raise(i, 2.6);
  const eq = index.ids.get(w);
  if (eq !== undefined) out[eq] = 3;
  return out;
}

// Word scores of the last queries: typing keeps the words before the last.
const scoreCache = new WeakMap<SearchIndex, Map<string, Float32Array>>();

function cachedScores(index: SearchIndex, w: string, last: boolean, strict: boolean): Float32Array {
  let m = scoreCache.get(index);
  if (!m) scoreCache.set(index, (m = new Map()));
  const key = `${last ? 1 : 0}${strict ? 1 : 0}${w}`;
  let s = m.get(key);
  if (!s) {
    s = wordScores(index, w, last, strict);
    if (m.size >= 16) m.delete(m.keys().next().value as string);
    m.set(key, s);
  }
  return s;
}

function run(index: SearchIndex, words: string[], strict: boolean): { i: number; score: number }[] {
  if (!words.length) return [];
  const phrase = words.join(' ');
  // The phrase at the start of a later word of the name.
  const spaced = ` ${phrase}`;
  const scores = words.map((w, k) => cachedScores(index, w, k === words.length - 1, strict));
  const { ids32, weights, offs, names } = index;
  const found = candidates(index, scores);
  const hitI = new Int32Array(found.length);
  const hitS = new Float64Array(found.length);
  let n = 0;
  for (let c = 0; c < found.length; c++) {
    const i = found[c];
    const from = offs[i];
    const to = offs[i + 1];
    let score = 0;
    let all = true;
    for (let k = 0; k < scores.length; k++) {
      const sc = scores[k];
      let best = 0;
      for (let j = from; j < to; j++) {
        const v = sc[ids32[j]] * weights[j];
        if (v > best) best = v;
      }
      if (best === 0) {
        all = false;
        break;
      }
      score += best;
    }
    if (!all) continue;
    const name = names[i];
    if (name.startsWith(phrase)) score += 3;
    else if (name.includes(spaced)) score += 2;
    hitI[n] = i;
    hitS[n++] = score;
  }
  return ranked(hitI, hitS, n);
}

const LATIN_ROW = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";
const RUSSIAN_ROW = 'йцукенгшщзхъфывапролджэячсмитьбюё';

// The text typed in the other keyboard layout (by which alphabet dominates).
export function otherLayout(text: string): string {
  const lower = text.toLowerCase();
  const ru = [...lower].filter((c) => CYRILLIC.test(c)).length;
  const lat = [...lower].filter((c) => /[a-z]/.test(c)).length;
  const [from, to] = ru > lat ? [RUSSIAN_ROW, LATIN_ROW] : [LATIN_ROW, RUSSIAN_ROW];
  return [...lower].map((c) => { const i = from.indexOf(c); return i >= 0 ? to[i] : c; }).join('');
}

// Item positions with their scores, best first; every word must match.
export function searchIndex(index: SearchIndex, query: string): { i: number; score: number }[] {
  const found = run(index, queryWords(query), false);
  if (found.length || !LETTER.test(query)) return found;
  const retyped = otherLayout(query.trim());
  if (retyped === query.trim().toLowerCase() || !/^[\p{L}\p{N} -]+$/u.test(retyped)) return found;
  const words = queryWords(retyped);
  if (!words.length || words.some((w) => [...w].filter((c) => LETTER.test(c)).length < 3)) return found;
  return run(index, words, true);
}
