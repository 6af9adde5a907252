// Russian-to-English lookup. The pages are written in Russian; English is a
// dictionary from Russian text to English text, with numbered placeholders
// ({0}, {1} ...) for the parts that vary.

export type Dictionary = Record<string, string>;

const CYRILLIC = /[\u0400-\u04FF]/;
const CYRILLIC_G = /[\u0400-\u04FF]/g;
const NUMBER_G = /\d+(?:[.,]\d+)?/g;
const PLACEHOLDER_G = /\{(\d+)\}/g;
const QUOTED_LIST = /^«[^«»]+»(?:, «[^«»]+»)*$/;
const QUOTED_G = /«([^«»]+)»/g;

export function hasCyrillic(s: string): boolean {
  return CYRILLIC.test(s);
}

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function fill(template: string, parts: string[]): string {
  return template.replace(PLACEHOLDER_G, (m, i) => (parts[Number(i)] !== undefined ? parts[Number(i)] : m));
}

// A Russian decimal comma reads as a point in English ("72,1" → "72.1").
const DECIMAL_COMMA = /^(\d+),(\d+)$/;
function enNumber(n: string): string {
  return n.replace(DECIMAL_COMMA, '$1.$2');
}

interface Pattern {
  re: RegExp;
  order: number[]; // placeholder number of each capture group
  en: string;
  fixedLen: number;
}

export interface Translator {
  // The English text for one Russian text, or null when there is none.
  lookup(text: string): string | null;
  // The text as shown in English: translated where possible, else unchanged;
  // leading and trailing white space kept.
  translate(text: string): string;
}

// A pattern entry has placeholders, at least three Cyrillic letters of fixed
// text, and is more than one placeholder followed by one word (those would
// match almost any two-word text).
function isPatternEntry(ru: string): boolean {
  if (!/\{\d+\}/.test(ru)) return false;
  const fixed = ru.replace(PLACEHOLDER_G, '');
  if ((fixed.match(CYRILLIC_G) ?? []).length < 3) return false;
  if (/^\{\d+\}\s*[^\s{}]+$/.test(ru.trim())) return false;
  return true;
}

export function makeTranslator(dict: Dictionary): Translator {
  const exact = new Map<string, string>();
  for (const [ru, en] of Object.entries(dict)) exact.set(collapse(ru), en);

  const patterns: Pattern[] = [];
  for (const [ruRaw, en] of Object.entries(dict)) {
    const ru = collapse(ruRaw);
    if (!isPatternEntry(ru)) continue;
    const order: number[] = [];
    let src = '^';
    let last = 0;
    for (const m of ru.matchAll(PLACEHOLDER_G)) {
      src += escapeRe(ru.slice(last, m.index));
      src += '(.+?)';
      order.push(Number(m[1]));
      last = m.index! + m[0].length;
    }
    src += escapeRe(ru.slice(last)) + '$';
    patterns.push({ re: new RegExp(src, 's'), order, en, fixedLen: ru.replace(PLACEHOLDER_G, '').length });
  }
  patterns.sort((a, b) => b.fixedLen - a.fixedLen);

  function lookupCore(text: string, depth: number): string | null {
    const t = collapse(text);
    if (!t || !hasCyrillic(t)) return null;
    const hit = exact.get(t);
    if (hit !== undefined) return hit;

    const numbers: string[] = [];
    const template = t.replace(NUMBER_G, (n) => `{${numbers.push(n) - 1}}`);
    if (numbers.length) {
      const en = exact.get(template);
      if (en !== undefined) return fill(en, numbers.map(enNumber));
    }

    if (depth > 3) return null;
    // Two texts joined by a dash ("title — what to do") are read part by
    // part when each part is known on its own.
    const dash = t.split(' — ');
    if (dash.length === 2) {
      const a = lookupCore(dash[0], depth + 1);
      const b = lookupCore(dash[1], depth + 1);
      if (a !== null && b !== null) return `${a} — ${b}`;
    }
    // Our own names in quotes, one or a list ("«Первый шаг», «Старожил»"): each
    // name is read on its own, in English quotes.
    if (QUOTED_LIST.test(t)) {
      const names = [...t.matchAll(QUOTED_G)].map((m) => lookupCore(m[1], depth + 1));
      if (names.every((n) => n !== null)) return names.map((n) => `“${n}”`).join(', ');
    }
    // Facts listed with a middle dot ("MP4 · 4K · 2 МБ") are read part by
    // part when every Russian part is known; the others stay as they are.
    const dots = t.split(' · ');
    if (dots.length > 1) {
      const en = dots.map((part) => (hasCyrillic(part) ? lookupCore(part, depth + 1) : part));
      if (en.every((part) => part !== null)) return en.join(' · ');
    }
    for (const p of patterns) {
      const m = p.re.exec(t);
      if (!m) continue;
      const parts: string[] = [];
      p.order.forEach((ph, i) => {
        const part = m[i + 1];
        parts[ph] = lookupCore(part, depth + 1) ?? enNumber(part);
      });
      return fill(p.en, parts);
    }
    return null;
  }

  return {
    lookup: (text) => lookupCore(text, 0),
    translate(text) {
      const en = lookupCore(text, 0);
      if (en === null) return text;
      const lead = /^\s*/.exec(text)![0];
      const trail = /\s*$/.exec(text)![0];
      return lead + en + trail;
    },
  };
}

export function collapse(s: string): string {
  return s.replace(/\s+/g, ' ').trim();
}
