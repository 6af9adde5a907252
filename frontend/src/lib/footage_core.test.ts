import { describe, expect, it } from 'vitest';
import {
  Batcher, Recent, USED_MAX, bumpUsed, cleanPageData, dragHint, excludeSavedText, exclusionsFor, galleryFooter, idHash,
  inPlace, isExcluded, lastDistinct, progressShare, loopFrame, loopSheet, mosaicGroups, quickFootage, quickWanted, resLabel, scrubFrame,
  offlineLine, sheetCell, sortItems, trimUsed, type FootItem, type FootSource, type PageData,
} from './footage_core';

function item(id: string, over: Partial<FootItem> = {}): FootItem {
  return {
    id, path: `/lib/${id}.mp4`, name: id, source: '/lib', dir: '', ext: 'mp4', size: 10, mtime: 100, still: false, w: 1920,
    h: 1080, fps: 25, dur: 4, codec: '', pix_fmt: '', alpha: false, black_bg: false, audio: false, poster: '', sprite: '',
    frames: 0, fw: 0, fh: 0, preview: '', play_original: false, scrub: null, view: '', ready: true, err: '', loop: null,
    inbox: '', at: 0, ...over,
  };
}

const url = (p: string) => `asset:${p}`;

describe('page data', () => {
  it('cleans what footage.json held', () => {
    const d = cleanPageData({
      collections: [{ id: 'a', name: ' ', items: ['x', 'x', 3] }, { id: 'a', name: 'dup' }, { name: 'no id' }],
      fav: ['x', 'x', 'y'], used: { x: [2, 50], bad: 'no' },
      ui: { view: 'tiles', size: 20, bg: 'check', sort: 'size', loop: false },
    });
    expect(d.collections).toEqual([{ id: 'a', name: 'Подборка', items: ['x'] }]);
    expect(d.fav).toEqual(['x', 'y']);
    expect(d.used).toEqual({ x: [2, 50] });
    expect(d.ui).toMatchObject({ view: 'grid', size: 140, bg: 'check', sort: 'size', loop: false, src: 'all' });
    for (const raw of [null, 'text', [], { ui: 7 }]) expect(cleanPageData(raw).v).toBe(1);
  });

  it('keeps the 3,000 most recently used', () => {
    const used: Record<string, [number, number]> = {};
    for (let i = 0; i <= USED_MAX; i++) used[`i${i}`] = [1, 1000 + i];
    const kept = trimUsed(used);
    expect(Object.keys(kept)).toHaveLength(USED_MAX);
    expect(kept.i0).toBeUndefined();
    expect(kept[`i${USED_MAX}`]).toEqual([1, 1000 + USED_MAX]);

    const d = cleanPageData({ used });
    expect(Object.keys(d.used)).toHaveLength(USED_MAX);
    bumpUsed(d, 'new', 99999);
    expect(d.used.new).toEqual([1, 99999]);
    expect(d.used.i1).toBeUndefined();
    bumpUsed(d, 'new', 100000);
    expect(d.used.new).toEqual([2, 100000]);
  });
});

describe('loops', () => {
  it('step at the loop fps on a 30-tick clock, each tile from its own frame', () => {
    const off = idHash('clip') % 24;
    const cases: [number, number, number][] = [
      // tick, fps, frame
      [0, 8, off],
      [3, 10, (off + 1) % 24],
      [30, 8, (off + 8) % 24],
      [30, 0, (off + 10) % 24], // no fps: 10
    ];
    for (const [tick, fps, want] of cases) expect(loopFrame(tick, fps, 24, 'clip')).toBe(want);
    expect(loopFrame(5, 8, 0, 'clip')).toBe(0);
    const offsets = new Set(['a', 'b', 'c', 'd', 'e', 'f'].map((id) => loopFrame(0, 8, 24, id)));
    expect(offsets.size).toBeGreaterThan(1);
  });

  it('find frames in their sheet and fall back to the hover strip', () => {
    expect(sheetCell(0, 6, 120, 68)).toEqual({ x: 0, y: 0 });
    expect(sheetCell(7, 6, 120, 68)).toEqual({ x: 120, y: 68 });
    expect(sheetCell(3, 0, 10, 10)).toEqual({ x: 0, y: 30 });
    const loop = { sheet: '/l.jpg', n: 24, cols: 6, fw: 120, fh: 68, fps: 8 };
    expect(loopSheet(item('a', { loop }))).toBe(loop);
    expect(loopSheet(item('a', { sprite: '/s.jpg', frames: 10, fw: 160, fh: 90 }))).toEqual({ sheet: '/s.jpg', n: 10, cols: 10, fw: 160, fh: 90, fps: 10 });
    expect(loopSheet(item('a'))).toBeNull();
    expect([scrubFrame(-1, 20), scrubFrame(0.5, 20), scrubFrame(1, 20), scrubFrame(0.5, 0)]).toEqual([0, 10, 19, 0]);
  });
});

describe('request batches', () => {
  it('send an id at most once per 15 s', () => {
    const b = new Batcher(15_000);
    expect(b.want('a', 0)).toBe(true);
    expect(b.want('a', 10)).toBe(false);
    expect(b.want('b', 10)).toBe(true);
    expect(b.take(100)).toEqual(['a', 'b']);
    // Scrolled out and in again within 15 s: not asked again.
    expect(b.want('a', 14_000)).toBe(false);
    expect(b.want('a', 15_100)).toBe(true);
    expect(b.take(15_200)).toEqual(['a']);
    b.forget('a');
    expect(b.want('a', 15_300)).toBe(true);
  });

  it('loop batches keep the last 40', () => {
    const ids = Array.from({ length: 45 }, (_, i) => `i${i}`);
    expect(lastDistinct(ids)).toEqual(ids.slice(5));
    expect(lastDistinct(['a', 'b', 'a', 'c'], 40)).toEqual(['b', 'a', 'c']);
  });
});

describe('lists', () => {
  const items = [item('b', { mtime: 300, size: 5, dur: 9 }), item('a', { mtime: 100, size: 50, dur: 1 }), item('c', { mtime: 200, size: 20, dur: null })];
  it('sort by the chosen key', () => {
    const cases: [Parameters<typeof sortItems>[1], string[]][] = [
      ['new', ['b', 'c', 'a']], ['old', ['a', 'c', 'b']], ['name', ['a', 'b', 'c']], ['size', ['a', 'c', 'b']], ['dur', ['b', 'a', 'c']],
    ];
    for (const [k, want] of cases) expect(sortItems(items, k).map((i) => i.id)).toEqual(want);
  });

  it('group the mosaic by day, newest first', () => {
    const day = 86400;
    const g = mosaicGroups([item('x', { mtime: day + 10 }), item('y', { mtime: 3 * day }), item('z', { mtime: day + 20 })], 0);
    expect(g.map((x) => [x.day, x.items.map((i) => i.id)])).toEqual([['1970-01-04', ['y']], ['1970-01-02', ['z', 'x']]]);
    // The page's own time zone decides the day.
    expect(mosaicGroups([item('x', { mtime: day + 10 })], 60)[0].day).toBe('1970-01-01');
  });

  it('pick the items of a place', () => {
    const data = cleanPageData({ fav: ['c', 'gone', 'a'], collections: [{ id: 'k', name: 'K', items: ['b'] }] });
    const all = [...items, item('in', { source: 'inbox' }), item('sub', { path: '/lib2/x.mp4' })];
    expect(inPlace(all, { k: 'fav' }, data).map((i) => i.id)).toEqual(['c', 'a']);
    expect(inPlace(all, { k: 'coll', id: 'k' }, data).map((i) => i.id)).toEqual(['b']);
    expect(inPlace(all, { k: 'coll', id: 'none' }, data)).toEqual([]);
    expect(inPlace(all, { k: 'dir', id: '/lib' }, data).map((i) => i.id)).toEqual(['b', 'a', 'c', 'in']);
    expect(inPlace(all, { k: 'inbox' }, data).map((i) => i.id)).toEqual(['in']);
    expect(inPlace(all, { k: 'all' }, data).map((i) => i.id)).toEqual(['b', 'a', 'c', 'sub']);
  });
});

describe('the quick window', () => {
  const data: PageData = cleanPageData({ fav: ['f1'], used: { u1: [1, 50], u2: [3, 90] } });
  const lib = [
    item('n1', { name: 'Закат над морем', mtime: 500 }),
    item('n2', { name: 'Море ночью', mtime: 400, dir: 'закат' }),
    item('n3', { name: 'Город', mtime: 300, dir: 'море закат' }),
    item('f1', { name: 'Огонь', mtime: 10 }), item('u1', { name: 'Дым', mtime: 20 }), item('u2', { name: 'Пыль', mtime: 30 }),
    item('i1', { name: 'Скрин', source: 'inbox', at: 900 }),
  ];

  it('score the query and answer tiles in the quick shape', () => {
    const r = quickFootage(lib, 'закат море', null, data, url);
    // 3: the whole query in the name... none here; 2: every word in the name; 1: elsewhere.
    expect(r.items.map((i) => i.key)).toEqual(['n1', 'n2', 'n3']);
    expect(quickFootage(lib, 'закат над', null, data, url).items.map((i) => i.key)).toEqual(['n1']);
    const t = quickFootage(lib, 'огонь', null, data, url).items[0];
    expect(t).toMatchObject({ ft: 1, key: 'f1', ext: 'MP4', res: 'HD', fav: true, used: false, grp: '', vsrc: '' });
    const played = quickFootage([item('p', { play_original: true, poster: '/p.webp' })], '', null, data, url).items[0];
    expect(played.vsrc).toBe('asset:/lib/p.mp4');
    expect(played.thumb).toBe('asset:/p.webp');
  });

  it('without a query: inbox, favourites, used, then the rest', () => {
    const r = quickFootage(lib, '', { k: 'all' }, data, url);
    expect(r.items.map((i) => `${i.grp}:${i.key}`)).toEqual(['inbox:i1', 'fav:f1', 'used:u2', 'used:u1', 'all:n1', 'all:n2', 'all:n3']);
    const plain = quickFootage(lib.slice(0, 3), '', null, cleanPageData(null), url);
    expect(plain.items.map((i) => i.grp)).toEqual(['', '', '']);
    expect(quickFootage(lib, '', { k: 'fav' }, data, url).items.map((i) => i.key)).toEqual(['f1']);
  });

  it('prepares at most 80 known ids of a wish', () => {
    const ids = Array.from({ length: 100 }, (_, i) => `i${i}`);
    const known = (id: string) => id !== 'i0';
    expect(quickWanted(ids, known)).toEqual(ids.slice(1, 81));
    expect(quickWanted('nope', known)).toEqual([]);
  });
});

describe('preview progress', () => {
  it('takes a share 0..1 and nothing else', () => {
    const cases: [unknown, number | null][] = [
      [0.25, 0.25], [0, 0], [1, 1], [1.7, 1], [-0.2, 0], ['0.5', null], [null, null], [Number.NaN, null], [undefined, null],
    ];
    for (const [pct, want] of cases) expect(progressShare(pct)).toBe(want);
  });
});

describe('texts and choices', () => {
  it('build the gallery and drag texts', () => {
    expect(galleryFooter(3, 10, 5 * 2 ** 20)).toBe('Выбрано 3 из 10 · 5 МБ');
    expect(excludeSavedText('Клипы', 10, 10)).toBe('Из «Клипы» Studio берёт всё');
    expect(excludeSavedText('Клипы', 4, 10)).toBe('Из «Клипы» Studio берёт 4 из 10 — остальное ушло из Footage, файлы на диске на месте');
    expect(dragHint({ k: 'coll', name: 'Лето' }, false)).toBe('В подборку «Лето»');
    expect(dragHint({ k: 'cutout' }, true)).toBe('Вырезать фон');
    expect(dragHint({ k: 'cutout' }, false)).toBe('Вырезать фон из кадра');
    expect([resLabel(3840, 2160), resLabel(1280, 720), resLabel(0, 0)]).toEqual(['4K', '720p', '']);
  });

  it('turn a gallery choice into exclusions', () => {
    const listed = ['/s/a.mp4', '/s/old/b.mp4', '/s/old/c.mp4', '/s/d.mp4'];
    expect(isExcluded('/s/old/b.mp4', ['/s/old'])).toBe(true);
    expect(isExcluded('/s/older.mp4', ['/s/old'])).toBe(false);
    const cases: [string[], string[], string[]][] = [
      // chosen, before, exclusions
      [listed, [], []],
      [['/s/a.mp4'], [], ['/s/old/b.mp4', '/s/old/c.mp4', '/s/d.mp4']],
      // A folder left out stays one exclusion; one of its files chosen again
      // opens it up into files.
      [['/s/a.mp4', '/s/d.mp4'], ['/s/old', '/s/gone.mp4'], ['/s/old', '/s/gone.mp4']],
      [['/s/a.mp4', '/s/old/b.mp4', '/s/d.mp4'], ['/s/old'], ['/s/old/c.mp4']],
    ];
    for (const [chosen, before, want] of cases) expect(exclusionsFor(listed, new Set(chosen), before)).toEqual(want);
  });

  it('keeps the last six listings', () => {
    const r = new Recent<number>(6);
    for (let i = 0; i < 8; i++) r.set(`p${i}`, i);
    expect(r.size).toBe(6);
    expect(r.get('p0')).toBeUndefined();
    expect(r.get('p2')).toBe(2);
    r.set('p8', 8);
    expect(r.get('p2')).toBe(2); // read last, kept
    expect(r.get('p3')).toBeUndefined();
  });
});

describe('folders that cannot be read now', () => {
  const src = (o: Partial<FootSource>): FootSource => ({ path: '/media/u', name: 'u', n: 3, scanning: false, ...o });
  it.each([
    [[src({})], ''],
    [[src({ offline: true })], 'Папка «u» недоступна — футажи сохранены'],
    [[src({ offline_dirs: ['/media/u/card'] })], 'Диск «card» отключён — его футажи и превью сохранены'],
    [[src({ offline_dirs: ['/media/u/card', '/media/u/ssd'] })], 'Недоступно папок: 2 — футажи сохранены'],
    [[src({ offline: true, offline_dirs: ['/media/u/card'] }), src({ path: '/v', name: 'v' })], 'Папка «u» недоступна — футажи сохранены'],
  ])('%j', (sources, line) => expect(offlineLine(sources)).toBe(line));
});
