import { describe, expect, it } from 'vitest';
import type { SfxFileRow } from '../commands/sounds';
import {
  applyAnalysis, chooseSort, cropTargetName, cycleHeader, emptyMetadata, fileTrimNotice, fmtDur, folderTrimNotice, indexItems,
  isFav, isUnclearName, itemKey, matchesFilter, pluralRu, quickAnswer, quickScopes, readSort, setFav, sortItems,
  toItems, visibleItems, type SoundItem,
} from './sound_list';

const row = (name: string, rel: string, o: Partial<SfxFileRow> = {}): SfxFileRow => ({
  name, path: `/lib/${rel}`, ext: 'wav', score: 0, last_used: 0, rel, sub: rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '',
  added: 0, dur: 1, ...o,
});

describe('items', () => {
  it('keys are the path below the source, one slash, letter case kept', () => {
    expect(itemKey('Hits//Big//Boom.WAV')).toBe('Hits/Big/Boom.WAV');
    expect(itemKey('x\\y.wav')).not.toBe(itemKey('x/y.wav'));
    const [it] = toItems([row('Boom_01', 'src/Hits/Boom_01.wav', { path: '/home/u/src/Hits/Boom_01.wav' })]);
    expect(it).toMatchObject({ key: 'src/Hits/Boom_01.wav', name: 'Boom 01', raw: 'Boom_01', source: '/home/u', dir: '/home/u/src/Hits' });
  });

  it('two names that differ in letter case are two sounds with marks of their own', () => {
    const items = toItems([row('A', 'A.wav'), row('a', 'a.wav'), row('x', 'Hits/x.wav'), row('y', 'hits/y.wav')]);
    expect(items.map((i) => i.key)).toEqual(['A.wav', 'a.wav', 'Hits/x.wav', 'hits/y.wav']);
    const meta = emptyMetadata();
    meta.folders.push({ name: 'Избранное', color: '', icon: '' });
    setFav(meta, items[0].key, true);
    expect(items.map((i) => isFav(meta, i.key))).toEqual([true, false, false, false]);
    expect(items.filter((i) => matchesFilter(i, { dir: '/lib/Hits' }, meta)).map((i) => i.raw)).toEqual(['x']);
  });

  it('a name chosen in the review replaces the shown name, not the raw one', () => {
    const [it] = toItems([row('rec_001', 'a/rec_001.wav')], { 'a/rec_001.wav': 'Скрип двери' });
    expect(it.name).toBe('Скрип двери');
    expect(it.raw).toBe('rec_001');
  });

  it('analysis rows fill kinds and music facts', () => {
    const items = toItems([row('a', 'a.wav'), row('b', 'b.wav')]);
    applyAnalysis(items, [['/lib/a.wav', 1, 0, 0, 'impact', 0], ['/nowhere.wav', 1]], false);
    expect(items[0].kind).toBe('impact');
    const music = toItems([row('m', 'm.mp3')]);
    applyAnalysis(music, [['/lib/m.mp3', 120, ['happy'], 'rock, pop', 128, 4, ['guitar']]], true);
    expect(music[0].music).toEqual({ moods: ['happy'], genres: ['rock', 'pop'], bpm: 128, energy: 4, instr: ['guitar'] });
  });
});

describe('filters', () => {
  const items = toItems([row('slow', 's.mp3'), row('ninety', 'n.mp3'), row('mid', 'm.mp3'), row('twenty', 't.mp3'), row('fast', 'f.mp3')]);
  const bpm = [60, 90, 100, 120, 140];
  items.forEach((it, i) => (it.music = { moods: i ? [] : ['Calm'], genres: [], instr: [], bpm: bpm[i], energy: i }));
  const meta = emptyMetadata();
  const names = (f: Parameters<typeof matchesFilter>[1]) => items.filter((it) => matchesFilter(it, f, meta)).map((it) => it.raw);

  it.each([
    [{ tempo: 'slow' as const }, ['slow']], // exactly 90 is not slow
    [{ tempo: 'medium' as const }, ['ninety', 'mid', 'twenty']],
    [{ tempo: 'fast' as const }, ['fast']], // exactly 120 is not fast
    [{ energy: 'low' as const }, ['slow', 'ninety', 'mid']],
    [{ energy: 'medium' as const }, ['twenty']],
    [{ energy: 'high' as const }, ['fast']],
    [{ mood: 'calm' }, ['slow']],
  ])('%o', (f, out) => expect(names(f)).toEqual(out));

  it('collections, tags (all of them) and source folders', () => {
    const its = toItems([row('a', 'x/a.wav'), row('b', 'x/y/b.wav'), row('c', 'z/c.wav')]);
    const m = emptyMetadata();
    m.folder_associations = { 'x/a.wav': ['Бум'] };
    m.tag_associations = { 'x/a.wav': ['t1', 't2'], 'x/y/b.wav': ['t1'] };
    const f = (o: Parameters<typeof matchesFilter>[1]) => its.filter((it) => matchesFilter(it, o, m)).map((it) => it.raw);
    expect(f({ coll: 'Бум' })).toEqual(['a']);
    expect(f({ tags: ['t1', 't2'] })).toEqual(['a']);
    expect(f({ dir: '/lib/x' })).toEqual(['a', 'b']);
    expect(f({ dir: '/lib/x/' })).toEqual(['a', 'b']);
    expect(f({ dir: '/lib/xy' })).toEqual([]);
  });

  it.each([
    ['search and a filter together', 'door', { dir: '/lib/e' }, ['Door slam']],
    ['search without a filter, best first', 'slam', {}, ['Door slam']],
    ['neither', '', {}, ['Door knock', 'Door slam', 'Rain']],
    ['a filter alone', '', { dir: '/lib/d' }, ['Door knock']],
  ])('%s', (_, q, f, want) => {
    const its = toItems([row('Door knock', 'd/door knock.wav'), row('Door slam', 'e/door slam.wav'), row('Rain', 'r/rain.wav')]);
    const m = emptyMetadata();
    const shown = visibleItems(its, indexItems(its, m), q, f, m);
    expect(shown.map((i) => i.raw)).toEqual(want);
    // The list is the caller's to sort: never the library itself.
    expect(shown).not.toBe(its);
  });
});

describe('sort', () => {
  const mk = (raw: string, o: Partial<SoundItem>): SoundItem => ({ ...toItems([row(raw, raw + '.wav')])[0], ...o });
  const items = [mk('b10', { pos: 0, dur: 0, score: 2, last_used: 5 }), mk('b2', { pos: 1, dur: 3, score: 2, last_used: 9 }), mk('a', { pos: 2, dur: 1, score: 0 })];
  const order = (m: Parameters<typeof sortItems>[1]) => sortItems(items, m).map((i) => i.raw);

  it.each([
    [{ m: 'name' as const, d: 1 as const }, ['a', 'b2', 'b10']], // natural order
    [{ m: 'name' as const, d: -1 as const }, ['b10', 'b2', 'a']],
    [{ m: 'dur' as const, d: 1 as const }, ['a', 'b2', 'b10']], // unknown last
    [{ m: 'dur' as const, d: -1 as const }, ['b2', 'a', 'b10']], // unknown still last
    [{ m: 'popular' as const, d: 1 as const }, ['b2', 'b10', 'a']], // tie: latest use first
    [{ m: 'rec' as const, d: 1 as const }, ['b10', 'b2', 'a']],
  ])('%o', (m, out) => expect(order(m)).toEqual(out));

  it('the same mode again reverses; a header cycles to the default', () => {
    const s1 = chooseSort({ m: 'rec', d: 1 }, 'name');
    expect(s1).toEqual({ m: 'name', d: 1 });
    expect(chooseSort(s1, 'name')).toEqual({ m: 'name', d: -1 });
    const h1 = cycleHeader({ m: 'rec', d: 1 }, 'dur', true);
    const h2 = cycleHeader(h1, 'dur', true);
    expect([h1, h2, cycleHeader(h2, 'dur', true)]).toEqual([{ m: 'dur', d: 1 }, { m: 'dur', d: -1 }, { m: 'rec', d: 1 }]);
  });

  it('a stored sort the section cannot use falls back to the default', () => {
    expect(readSort('{"m":"tempo","d":1}', 'sfx', false)).toEqual({ m: 'name', d: 1 });
    expect(readSort('{"m":"rec","d":1}', 'music', false)).toEqual({ m: 'name', d: 1 });
    expect(readSort('{"m":"tempo","d":-1}', 'music', true)).toEqual({ m: 'tempo', d: -1 });
  });
});

describe('favourites', () => {
  it('the first favourite makes "Избранное" at the head; any spelling counts', () => {
    const m = emptyMetadata();
    m.folders = [{ name: 'Мои', color: '#f00', icon: '' }];
    setFav(m, 'a.wav', true);
    expect(m.folders[0]).toEqual({ name: 'Избранное', icon: '⭐', color: '#ffffff' });
    expect(isFav(m, 'a.wav')).toBe(true);
    setFav(m, 'a.wav', false);
    expect(m.folder_associations).toEqual({});
    const m2 = emptyMetadata();
    m2.folders = [{ name: 'FAVORITES', color: '', icon: '' }];
    m2.folder_associations = { 'b.wav': ['FAVORITES'] };
    expect(isFav(m2, 'b.wav')).toBe(true);
  });
});

describe('texts', () => {
  // Under ten seconds the tenths show, so a short click never reads "0:00".
  it.each([
    [0.04, '0:00.1'], [0.4, '0:00.4'], [0.96, '0:01.0'], [9.94, '0:09.9'], [9.96, '0:10'], [61.4, '1:01'],
    [0, '--:--'], [null, '--:--'], [Number.NaN, '--:--'],
  ])('duration %s', (sec, text) => expect(fmtDur(sec)).toBe(text));

  it.each([[1, 'звук'], [3, 'звука'], [5, 'звуков'], [11, 'звуков'], [21, 'звук'], [112, 'звуков']])('plural %d', (n, w) =>
    expect(pluralRu(n, 'звук', 'звука', 'звуков')).toBe(w));

  it.each([
    [{ path: '/t.wav', lead: 0.25, tail: 1.04 }, 'Тишина обрезана: 0,3 с в начале, 1,0 с в конце'],
    [{ path: '/t.wav', lead: 0.01, tail: 0.6 }, 'Тишина обрезана: 0,6 с в конце'],
    [{ path: '/t.wav', lead: 0.01, tail: 0.02 }, 'Тишина обрезана: совсем немного'],
    [{ lead: 0, tail: 0 }, 'Тишины по краям нет — звук и так начинается сразу'],
  ])('file trim %o', (r, text) => expect(fileTrimNotice(r)).toBe(text));

  it('folder trim', () => {
    expect(folderTrimNotice({ total: 10, cut: 4, failed: 1, saved: 2.5 })).toBe('Обрезано 4 из 10 · убрано 2,5 с тишины · не прочитались: 1');
    expect(folderTrimNotice({ total: 3, cut: 0, failed: 0, saved: 0 })).toBe('Тишины по краям не нашлось');
  });

  it('a crop is named after the file, or a cloud title without unsafe characters', () => {
    const [own] = toItems([row('kick', 'kick.flac')]);
    expect(cropTargetName(own, 1700000012345)).toBe('kick_12345.flac');
    const [cloud] = toItems([row('Boom: big/"loud"?', 'corvanta/x', { path: '/c/files/x', cloud: { file: 'x', kind: 'sfx' } as never })]);
    expect(cropTargetName(cloud, 99)).toBe('Boom bigloud_99.wav');
  });

  it.each([
    ['rec_001', true], ['Новая запись 3', true], ['IMG_2231', true], ['Звук', true],
    ['door knock', false], ['скрип', false], ['ab cd', true],
  ])('unclear name %s', (name, unclear) => expect(isUnclearName(name)).toBe(unclear));
});

describe('quick answers', () => {
  const rows = [
    row('Thunder', 'a/thunder.wav', { score: 1 }),
    row('Rain', 'a/rain.wav', { last_used: 50 }),
    row('Wind', 'b/wind.wav', { last_used: 60 }),
    row('Door', 'b/door.wav'),
  ];
  const items = toItems(rows);
  const meta = emptyMetadata();
  setFav(meta, 'b/door.wav', true);
  const idx = indexItems(items, meta);

  it('without a query: favourites, then used, then popular', () => {
    const a = quickAnswer(items, idx, meta, 'sfx', '', null);
    expect(a.items.map((r) => [r.name, r.grp])).toEqual([['Door', 'fav'], ['Wind', 'recent'], ['Rain', 'recent'], ['Thunder', 'top']]);
    expect(a.total).toBe(4);
  });

  it('in a folder scope: only that folder, by subfolder and name', () => {
    const a = quickAnswer(items, idx, meta, 'sfx', '', { k: 'dir', id: '/lib/a', name: 'a' });
    expect(a.items.map((r) => r.name)).toEqual(['Rain', 'Thunder']);
  });

  it('music in the cloud counts only once on disk; otherwise it is the lib count', () => {
    const cloud = { file: 'storm.mp3', url: 'u', folder: '', dur: 3, peaks: '', genres: '', cached: false, moods: [], bpm: 0, energy: null, descr: '', kind: '', src: '', en: '' };
    const its = toItems([row('Storm', 'corvanta/storm.mp3', { cloud })]);
    const a = quickAnswer(its, indexItems(its, meta), meta, 'music', 'storm', null);
    expect([a.items.length, a.lib, a.total]).toEqual([0, 1, 0]);
    const s = quickAnswer(its, indexItems(its, meta), meta, 'sfx', 'storm', null);
    expect(s.items[0].cloud).toEqual({ file: 'storm.mp3', kind: 'music', url: 'u' });
  });

  it('scopes list favourites, collections and folders with counts', () => {
    const sc = quickScopes(items, meta, ['/lib']);
    expect(sc.map((s) => [s.k, s.name, s.n, s.lvl])).toEqual([['fav', 'Избранное', 1, 0], ['dir', 'lib', 4, 0], ['dir', 'a', 2, 1], ['dir', 'b', 2, 1]]);
  });
});
