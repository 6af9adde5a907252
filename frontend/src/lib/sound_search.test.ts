import { describe, expect, it } from 'vitest';
import { buildIndex, normalize, otherLayout, queryWords, searchIndex, stem } from './sound_search';

describe('sound search words', () => {
  it.each([
    ['BigBoom2', 'big boom 2'],
    ['Ёлка', 'елка'],
    ['kick808Hard', 'kick 808 hard'],
  ])('normalize %s', (text, out) => expect(normalize(text)).toBe(out));

  it.each([
    ['взрывами', 'взрыв'],
    ['удары', 'удар'],
    ['кот', 'кот'], // the stem would keep under 3 letters
    ['whooshes', 'whoosh'],
    ['hits', 'hit'],
    ['crashing', 'crash'],
    ['bed', 'bed'],
  ])('stem %s', (word, out) => expect(stem(word)).toBe(out));

  it.each([
    ['удар в дверь', ['удар', 'дверь']],
    ['the door and a bell', ['door', 'bell']],
    ['шаги без эха', ['шаги']],
    ['rain without thunder loud', ['rain', 'loud']],
  ])('query words of %s', (q, words) => expect(queryWords(q)).toEqual(words));
});

describe('sound search', () => {
  const index = buildIndex([
    { name: 'Door Knock', fields: [{ text: 'Foley', weight: 0.6 }] },
    { name: 'Удары по двери', fields: [] },
    { name: 'Whooshes fast', fields: [{ text: 'transition', weight: 0.8 }] },
    { name: 'Glass break', fields: [] },
  ]);
  const names = (q: string) => searchIndex(index, q).map((r) => r.i);

  it.each([
    ['door', [0]],
    ['удар двери', [1]],
    ['удары', [1]],
    ['whoosh', [2]],
    ['trans', [2]],
    ['glas', [3]], // prefix of the last word
    ['breek', [3]], // one edit away
    ['foley door', [0]],
    ['door cat', []], // every word must match
    ['вщщк', [0]], // "door" typed in the Russian layout
    ['', []],
  ])('%s', (q, expected) => expect(names(q)).toEqual(expected));

  it('a name that starts with the query ranks first', () => {
    const idx = buildIndex([
      { name: 'Big door', fields: [] },
      { name: 'Door big', fields: [] },
    ]);
    expect(searchIndex(idx, 'door').map((r) => r.i)).toEqual([1, 0]);
  });

  it('retypes between layouts both ways', () => {
    expect(otherLayout('ghbdtn')).toBe('привет');
    expect(otherLayout('руддщ')).toBe('hello');
  });
});

describe('sound search order', () => {
  // Best first, equal scores in item order, whether the scores take a few
  // values (a common library) or very many (fields of every weight).
  const few = buildIndex(Array.from({ length: 300 }, (_, i) => ({
    name: `${['deep', 'dark', 'door', 'big'][i % 4]} ${['door', 'knock', 'boom'][i % 3]} ${i}`,
    fields: [{ text: ['Foley', 'Impacts door'][i % 2], weight: 0.6 }],
  })));
  const many = buildIndex(Array.from({ length: 200 }, (_, i) => ({
    name: `take ${i}`,
    fields: [{ text: 'boom', weight: ((i * 37) % 200 + 1) / 400 }],
  })));
  it.each([
    ['few scores', few, 'd'],
    ['few scores', few, 'door'],
    ['few scores', few, 'door kn'],
    ['many scores', many, 'boom'],
  ])('%s: %s', (_what, index, q) => {
    const found = searchIndex(index, q);
    expect(found.length).toBeGreaterThan(20);
    const want = [...found].sort((a, b) => b.score - a.score || a.i - b.i);
    expect(found).toEqual(want);
    expect(new Set(found.map((r) => r.i)).size).toBe(found.length);
  });
});
