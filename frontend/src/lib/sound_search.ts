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
interface IndexedToken { t: string; s: string; w: number }
export interface SearchIndex { items: { tokens: IndexedToken[]; name: string }[] }

// Fields per item with their weights (name 1.0, kind 0.9, tags 0.8, ...).
export function buildIndex(items: { name: string; fields: SearchField[] }[]): SearchIndex {
  return {
    items: items.map((it) => {
      const best = new Map<string, number>();
      for (const f of [{ text: it.name, weight: 1 }, ...it.fields])
        for (const t of tokens(f.text)) best.set(t, Math.max(best.get(t) ?? 0, f.weight));
      return { tokens: [...best].map(([t, w]) => ({ t, s: stem(t), w })), name: tokens(it.name).join(' ') };
    }),
  };
}

function wordScore(w: string, last: boolean, toks: IndexedToken[], strict: boolean): number {
  const ws = stem(w);
  const len = [...w].length;
  let best = 0;
  for (const k of toks) {
    let s = 0;
    if (k.t === w) s = 3;
    else if (k.s === ws) s = 2.6;
    else if ((len >= 3 || last) && k.t.startsWith(w)) s = 2.2;
    else if (!strict && len >= 4 && k.t.includes(w)) s = 1.2;
    else if (!strict && len >= 4 && k.t[0] === w[0] && withinEdits(k.t, w, len >= 8 ? 2 : 1)) s = 1.6;
    best = Math.max(best, s * k.w);
  }
  return best;
}

function run(index: SearchIndex, words: string[], strict: boolean): { i: number; score: number }[] {
  if (!words.length) return [];
  const phrase = words.join(' ');
  const out: { i: number; score: number }[] = [];
  index.items.forEach((item, i) => {
    let score = 0;
    for (let k = 0; k < words.length; k++) {
      const s = wordScore(words[k], k === words.length - 1, item.tokens, strict);
      if (s === 0) return;
      score += s;
    }
    if (item.name.startsWith(phrase)) score += 3;
    else if (` ${item.name}`.includes(` ${phrase}`)) score += 2;
    out.push({ i, score });
  });
  return out.sort((a, b) => b.score - a.score || a.i - b.i);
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
