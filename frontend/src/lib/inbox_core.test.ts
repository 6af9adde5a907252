import { describe, expect, it } from 'vitest';
import { acceptItems, linkify } from './inbox_core';

describe('inbox', () => {
  it('accepts each new numbered item once', () => {
    const seen = new Set<number>();
    const first = acceptItems([{ id: 1, text: 'a', at: 1 }, { id: '2', text: 'b' }, { id: 3, text: '  ' }, { id: 4, text: 'z'.repeat(2500) }], seen);
    expect(first.map((i) => i.id)).toEqual([1, 4]);
    expect(first[1].text.length).toBe(2000);
    expect(acceptItems([{ id: 1, text: 'a' }, { id: 5, text: 'c' }], seen).map((i) => i.id)).toEqual([5]);
  });
  it.each([
    ['Смотрите https://corvanta.studio/news.', [['Смотрите ', ''], ['https://corvanta.studio/news', 'https://corvanta.studio/news'], ['.', '']]],
    ['(www.corvanta.studio/a)!', [['(', ''], ['www.corvanta.studio/a', 'https://www.corvanta.studio/a'], [')!', '']]],
    ['https://evil.example/x корвант', [['https://evil.example/x корвант', '']]],
    ['https://corvanta.studio.evil.example/', [['https://corvanta.studio.evil.example/', '']]],
  ])('linkify %s', (text, want) => {
    expect(linkify(text).map((p) => [p.text, 'href' in p ? p.href : ''])).toEqual(want);
  });
});
