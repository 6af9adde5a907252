import { describe, expect, it, vi } from 'vitest';
import {
  clampSize, emptyText, gridNeighbour, QueryGate, readScopes, readSection, readSize, WantBatch, withScope, type TileRect,
} from './quick_core';

describe('quick window storage', () => {
  it.each([
    ['music', 'music'],
    ['footage', 'footage'],
    ['cloud', null],
    [null, null],
  ])('section %s', (text, out) => expect(readSection(text)).toBe(out));

  it('keeps only scopes it knows, and "all" as absence', () => {
    const s = readScopes(JSON.stringify({ sfx: { k: 'dir', id: '/a', name: 'a' }, music: { k: 'all' }, x: { k: 'fav' } }));
    expect(s).toEqual({ sfx: { k: 'dir', id: '/a', name: 'a' } });
    expect(readScopes('{broken')).toEqual({});
    expect(withScope(s, 'sfx', { k: 'all', id: '', name: '' })).toEqual({});
    expect(withScope({}, 'music', { k: 'fav', id: '', name: 'Избранное' })).toEqual({ music: { k: 'fav', id: '', name: 'Избранное' } });
  });

  it.each([
    [900, 1200, { w: 760, h: 1000 }],
    [100, 100, { w: 300, h: 256 }],
    [420.4, 500.6, { w: 420, h: 501 }],
  ])('size %d x %d', (w, h, out) => expect(clampSize(w, h)).toEqual(out));

  it('reads a stored size through the same limits', () => {
    expect(readSize('{"w":900,"h":1200}')).toEqual({ w: 760, h: 1000 });
    expect(readSize('{"w":"x"}')).toBeNull();
  });
});

describe('quick answers', () => {
  it('an older answer is dropped once a newer query went out', () => {
    const g = new QueryGate();
    const first = g.next();
    const second = g.next();
    expect(g.accepts(first)).toBe(false);
    expect(g.accepts(second)).toBe(true);
    expect(g.accepts(String(second))).toBe(false);
  });

  const base = { q: '', section: 'sfx' as const, scope: null, lib: 0, lang: 'ru', sem: false, scanning: false, total: 0 };
  it.each([
    [{ q: 'гром', lib: 3 }, 'В Библиотеке Corvanta есть 3 трека — откройте Studio, чтобы послушать и взять'],
    [{ q: 'rain', lib: 1, lang: 'en' }, 'В Библиотеке Corvanta есть 1 track — откройте Studio, чтобы послушать и взять'],
    [{ q: 'гром', sem: true }, 'Ищу по смыслу…'],
    [{ q: 'гром' }, 'Ничего не нашлось'],
    [{ scope: { k: 'fav', id: '', name: '' } }, 'В «Избранном» пока пусто'],
    [{ scope: { k: 'coll', id: 'x', name: 'x' } }, 'В этой подборке пока пусто'],
    [{ section: 'footage' as const, scanning: true }, 'Ищу футажи в папках…'],
    [{ total: 5 }, 'Здесь появятся звуки, которые вы уже брали'],
    [{ section: 'music' as const }, 'Треков пока нет — подключите папку в Studio'],
  ])('empty list %o', (o, text) => expect(emptyText({ ...base, ...o }).text).toBe(text));

  it('a scoped search that finds nothing offers to search everywhere', () => {
    expect(emptyText({ ...base, q: 'x', scope: { k: 'dir', id: '/a', name: 'a' } }).everywhere).toBe(true);
  });
});

describe('footage tiles', () => {
  // Three tiles a row, 100 px wide with 10 px gaps; the last row has two.
  const grid = (n: number): TileRect[] => Array.from({ length: n }, (_, i) => ({ x: (i % 3) * 110, y: Math.floor(i / 3) * 90, w: 100, h: 80 }));

  it.each([
    ['down goes to the tile under it', 1, 'ArrowDown', 4],
    ['up goes to the tile over it', 4, 'ArrowUp', 1],
    ['down into a shorter row takes the nearest tile', 5, 'ArrowDown', 7],
    ['down from the last row stays', 7, 'ArrowDown', 7],
    ['up from the first row stays', 2, 'ArrowUp', 2],
    ['left and right keep the list order', 4, 'ArrowRight', null],
  ] as const)('%s', (_, from, key, want) => {
    expect(gridNeighbour(grid(8), from, key)).toBe(want);
  });

  it('tiles that come into view are asked for once, together, 120 ms after the first', () => {
    vi.useFakeTimers();
    const sent: string[][] = [];
    const b = new WantBatch((ids) => sent.push(ids));
    b.add('a');
    vi.advanceTimersByTime(100);
    b.add('b');
    b.add('a');
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(20);
    expect(sent).toEqual([['a', 'b']]);
    b.add('c');
    vi.advanceTimersByTime(120);
    expect(sent).toEqual([['a', 'b'], ['c']]);
    vi.useRealTimers();
  });
});
