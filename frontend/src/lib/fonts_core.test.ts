import { describe, expect, it } from 'vitest';
import {
  bumpOccasion, cleanCatalog, commercialText, detailLinks, faceName, factsParts, feelTags, filterChips, installErrorText,
  installedNotice, orderOccasions, previewKind, previewPicture, pushRecent, readPrefs, removedNotice, sampleFor,
  similarFamilies, toggleFilter, viewOf, visibleFamilies, DEFAULT_TEXT, RECENT_MAX,
  type CatalogFamily, type FontsState, type Place, type View,
} from './fonts_core';

const file = { style: 'Regular', weight: 400, italic: false, url: 'https://x/a.ttf' };
const catalog = cleanCatalog({
  v: '1',
  tag_names: { titles: 'Заголовки', subs: 'Субтитры' },
  occasions: [
    { id: 'o', name: 'O', families: ['b', 'ghost', 'a'] },
    { id: 'empty', name: 'E', families: ['ghost'] },
  ],
  families: [
    { id: 'a', name: 'Alpha Sans', popularity: 5, search: 'альфа', category: 'sans', tags: ['titles', 'subs'], cyrillic: true, files: [file] },
    { id: 'b', name: 'Beta Serif', popularity: 9, category: 'serif', tags: ['titles'], install: false, files: [], commercial: 'personal', styles: 12 },
    { id: '', name: 'No id' },
    { id: 'c' },
    { id: 'a', name: 'Duplicate' },
    { id: 'd', name: 'Äsop Display', popularity: 1, category: 'display', tags: ['subs'], cyrillic: true, install: false, files: [], commercial: 'yes' },
  ],
});
const state: FontsState = { installed: { b: { at: 1, files: 1, paths: [] } }, system: ['a'], favs: ['b', 7, 'ghost'], dir: '' };
const ids = (v: View) => visibleFamilies(catalog, state, v).map((f) => f.id);

describe('fonts catalogue', () => {
  it('drops families without id or name and occasions without families', () => {
    expect(catalog.families.map((f) => f.id)).toEqual(['a', 'b', 'd']);
    expect(catalog.occasions).toEqual([{ id: 'o', name: 'O', families: ['b', 'a'] }]);
  });

  it('gives every family lists of the right kind', () => {
    const odd = cleanCatalog({ families: [{ id: 'x', name: 'X', tags: 'titles', files: 'a.ttf', similar: [1, 'y'], popularity: '9', category: 5 }] }).families[0];
    expect([odd.tags, odd.files, odd.similar, odd.popularity, odd.category]).toEqual([[], [], ['y'], 0, undefined]);
    expect(previewKind(odd)).toBe('none');
  });

  it.each<[string, Place, Partial<View>, string[]]>([
    ['all, most popular first', { kind: 'all' }, {}, ['b', 'a', 'd']],
    ['an occasion in its chosen order', { kind: 'occasion', id: 'o' }, {}, ['b', 'a']],
    ['an occasion by name when asked', { kind: 'occasion', id: 'o' }, { sort: 'name' }, ['a', 'b']],
    ['favourites as stored, unknown ids left out', { kind: 'favs' }, {}, ['b']],
    ['installed here or in the system', { kind: 'installed' }, {}, ['b', 'a']],
    ['recent in their order', { kind: 'recent' }, { recent: ['d', 'gone', 'a'] }, ['d', 'a']],
    ['search words, any case', { kind: 'all' }, { query: 'АЛЬФА' }, ['a']],
    ['every search word', { kind: 'all' }, { query: 'beta serif' }, ['b']],
    ['by name in Russian collation', { kind: 'all' }, { sort: 'name' }, ['a', 'd', 'b']],
    ['most styles first', { kind: 'all' }, { sort: 'styles' }, ['b', 'a', 'd']],
    ['categories are alternatives', { kind: 'all' }, { filters: { tags: [], cats: ['sans', 'display'] } }, ['a', 'd']],
    ['tags narrow together', { kind: 'all' }, { filters: { tags: ['titles', 'subs'], cats: [] } }, ['a']],
    ['tag and category together', { kind: 'all' }, { filters: { tags: ['titles'], cats: ['serif'] } }, ['b']],
    ['Cyrillic only', { kind: 'all' }, { sup: { cyr: true, oneClick: false, commercial: false } }, ['a', 'd']],
    ['one-click installs only', { kind: 'all' }, { sup: { cyr: false, oneClick: true, commercial: false } }, ['a']],
    ['commercial use only', { kind: 'all' }, { sup: { cyr: false, oneClick: false, commercial: true } }, ['a', 'd']],
  ])('%s', (_what, place, opts, want) => {
    const v = { ...viewOf(place), ...opts };
    expect(ids(v)).toEqual(want);
  });

  it('offers the chips of what the place shows, a chip that is on always', () => {
    const chips = filterChips(catalog, state, viewOf({ kind: 'occasion', id: 'o' }, '', { filters: { tags: [], cats: ['mono'] } }));
    expect(chips.map((c) => [c.kind, c.key, c.label, c.n, c.on])).toEqual([
      ['cat', 'sans', 'Без засечек', 1, false],
      ['cat', 'serif', 'С засечками', 1, false],
      ['cat', 'mono', 'Моноширинный', 0, true],
      ['tag', 'titles', 'Заголовки', 2, false],
      ['tag', 'subs', 'Субтитры', 1, false],
    ]);
    expect(toggleFilter({ tags: ['x'], cats: [] }, 'tag', 'x')).toEqual({ tags: [], cats: [] });
    expect(toggleFilter({ tags: [], cats: ['sans'] }, 'cat', 'serif')).toEqual({ tags: [], cats: ['sans', 'serif'] });
  });
});

describe('stored preferences', () => {
  const from = (store: Record<string, string>) => readPrefs((k) => store[k] ?? null);

  it('reads good values and gives defaults for missing or broken ones', () => {
    expect(from({})).toEqual({
      filters: { tags: [], cats: [] }, sort: 'popular', mode: 'text', text: DEFAULT_TEXT, light: false,
      recent: [], occN: {}, sup: { cyr: false, oneClick: false, commercial: false },
    });
    const p = from({
      fonts_filters: '{"tags":["titles",3,"titles"],"cats":"sans"}',
      fonts_sort: '"name"', fonts_mode: '"abc"', fonts_text: '"Привет"', fonts_light: 'true',
      fonts_recent: JSON.stringify(Array.from({ length: 20 }, (_, i) => `f${i}`)),
      fonts_occ_n: '{"a":3,"b":"x","c":-1,"d":2.7}', fonts_sup_flt: '{"cyr":true,"oneClick":1}',
    });
    expect(p.filters).toEqual({ tags: ['titles'], cats: [] });
    expect([p.sort, p.mode, p.text, p.light]).toEqual(['name', 'abc', 'Привет', true]);
    expect(p.recent).toHaveLength(RECENT_MAX);
    expect(p.occN).toEqual({ a: 3, d: 2 });
    expect(p.sup).toEqual({ cyr: true, oneClick: false, commercial: false });
    const broken = from({ fonts_sort: 'name', fonts_mode: '"huge"', fonts_text: '"   "', fonts_light: '"1"', fonts_recent: '{' });
    expect([broken.sort, broken.mode, broken.text, broken.light, broken.recent]).toEqual(['popular', 'text', DEFAULT_TEXT, false, []]);
  });

  it('keeps recent families newest first, once, and counts occasions', () => {
    const full = Array.from({ length: RECENT_MAX }, (_, i) => `f${i}`);
    expect(pushRecent(['a', 'b', 'c'], 'b')).toEqual(['b', 'a', 'c']);
    expect(pushRecent(full, 'new')).toEqual(['new', ...full.slice(0, RECENT_MAX - 1)]);
    const counts = bumpOccasion(bumpOccasion(bumpOccasion({}, 'y'), 'z'), 'z');
    expect(counts).toEqual({ y: 1, z: 2 });
    const occ = ['x', 'y', 'z', 'w'].map((id) => ({ id, name: id, families: ['a'] }));
    expect(orderOccasions(occ, counts).map((o) => o.id)).toEqual(['z', 'y', 'x', 'w']);
  });
});

describe('previews and details', () => {
  const fam = (f: Partial<CatalogFamily>): CatalogFamily => ({ id: 'f', name: 'Fam', ...f });

  it('shows a face, a picture of our own, or nothing', () => {
    expect(previewKind(fam({ files: [file] }))).toBe('face');
    expect(previewKind(fam({ files: [], preview_url: 'https://x/p.ttf' }))).toBe('face');
    expect(previewKind(fam({ install: false, files: [], preview_img: 'assets/fonts_previews/f.png', preview_wh: [300, 40] }))).toBe('picture');
    expect(previewPicture(fam({ preview_img: 'assets/fonts_previews/f.png', preview_wh: [300, 40] }))).toEqual({ src: '/assets/fonts_previews/f.png', w: 300, h: 40 });
    expect(previewPicture(fam({ preview_img: 'assets/fonts_previews/f.png', preview_wh: ['a'] as never }))).toEqual({ src: '/assets/fonts_previews/f.png', w: 400, h: 56 });
    for (const bad of ['https://evil.example/x.png', 'assets/fonts_previews/../../x.png', 'assets/fonts_previews/x.svg', '/etc/x.png'])
      expect(previewPicture(fam({ preview_img: bad })), bad).toBeNull();
    expect(previewKind(fam({ files: [], preview_img: 'javascript:alert(1)' }))).toBe('none');
  });

  it('builds safe face names and the sample of each mode', () => {
    expect(faceName('open-sans')).toBe('cvf-open-sans');
    expect(faceName('a"b;c', 2)).toBe('cvf-a_b_c-s2');
    expect(sampleFor('text', fam({}), 'Мой текст')).toBe('Мой текст');
    expect(sampleFor('name', fam({}), 'x')).toBe('Fam');
    expect(sampleFor('abc', fam({ cyrillic: true }), 'x')).toContain('Аа');
    expect(sampleFor('abc', fam({ cyrillic: false }), 'x')).not.toContain('Аа');
  });

  it('links only web addresses and names the terms', () => {
    const links = detailLinks(fam({
      files: [file], license_url: 'https://openfontlicense.org', page_url: 'javascript:alert(1)', author_url: 'http://author.example',
    }));
    expect(links).toEqual([
      { kind: 'licence', label: 'Текст лицензии', url: 'https://openfontlicense.org' },
      { kind: 'author', label: 'Сайт автора', url: 'http://author.example' },
    ]);
    expect(detailLinks(fam({ install: false, files: [], license_url: null, page_url: 'https://p.example' })))
      .toEqual([{ kind: 'page', label: 'Страница шрифта', url: 'https://p.example' }]);
    expect([commercialText(fam({ commercial: 'yes' })), commercialText(fam({ commercial: 'personal' })), commercialText(fam({}))])
      .toEqual(['Можно в коммерческих роликах', 'Только для личных проектов', '']);
  });

  it('sums the family up', () => {
    expect(factsParts(fam({ category: 'serif', files: [file, file], cyrillic: true, variable: true }))).toEqual(['С засечками', '2 начертания', 'кириллица', 'вариативный']);
    expect(factsParts(fam({ install: false, files: [], styles: 11 }))).toEqual(['11 начертаний']);
    expect(factsParts(fam({ styles: 21 }))).toEqual(['21 начертание']);
    expect(feelTags(fam({ feel: { subs: 60, titles: 90 }, tags: ['subs', 'cyrillic'] }), { titles: 'Заголовки' }))
      .toEqual([{ key: 'titles', label: 'Заголовки', n: 90 }, { key: 'subs', label: 'subs', n: 60 }, { key: 'cyrillic', label: 'cyrillic', n: 0 }]);
    const a = catalog.families[0];
    expect(similarFamilies(catalog, { ...a, similar: ['d', 'a', 'ghost', 'b'] }).map((f) => f.id)).toEqual(['d', 'b']);
  });
});

describe('fonts notices', () => {
  it('tells where the font is', () => {
    expect(installedNotice('X', { ok: true, files: 1, resolve_live: true, resolve_running: false })).toBe('«X» установлен и уже в DaVinci: Text+ → Font');
    expect(installedNotice('X', { ok: true, files: 1, resolve_live: false, resolve_running: true })).toContain('перезапустите');
    expect(installedNotice('X', { ok: true, files: 1, resolve_live: false, resolve_running: false })).toBe('«X» установлен. Уже в DaVinci: Text+ → Font');
    expect(removedNotice('X', { ok: true, locked: 1, resolve_running: false })).toContain('когда его отпустит');
    expect(removedNotice('X', { ok: true, locked: 0, resolve_running: false })).toBe('«X» удалён');
  });

  it('names the failure by its code', () => {
    expect(installErrorText('net')).toContain('проверьте интернет');
    expect(installErrorText('http_503')).toContain('проверьте интернет');
    expect(installErrorText('bad_sha')).toContain('повреждённым');
    expect(installErrorText('no_dir')).toBe('Шрифт не установился — попробуйте ещё раз');
  });
});
