import { describe, expect, it } from 'vitest';
import { cleanCatalog, installErrorText, installedNotice, removedNotice, visibleFamilies, type FontsState } from './fonts_core';

const catalog = cleanCatalog({
  v: '1',
  occasions: [
    { id: 'o', name: 'O', families: ['b', 'ghost', 'a'] },
    { id: 'empty', name: 'E', families: ['ghost'] },
  ],
  families: [
    { id: 'a', name: 'Alpha Sans', popularity: 5, search: 'альфа' },
    { id: 'b', name: 'Beta Serif', popularity: 9 },
    { id: '', name: 'No id' },
    { id: 'c' },
    { id: 'a', name: 'Duplicate' },
  ],
});
const state: FontsState = { installed: { b: { at: 1, files: 1, paths: [] } }, system: ['a'], favs: ['b', 7, 'ghost'], dir: '' };

describe('fonts catalogue', () => {
  it('drops families without id or name and occasions without families', () => {
    expect(catalog.families.map((f) => f.id)).toEqual(['a', 'b']);
    expect(catalog.occasions).toEqual([{ id: 'o', name: 'O', families: ['b', 'a'] }]);
  });

  it('shows each place in its order and searches names and search words', () => {
    const ids = (p: Parameters<typeof visibleFamilies>[2], q = '') => visibleFamilies(catalog, state, p, q).map((f) => f.id);
    expect(ids({ kind: 'all' })).toEqual(['b', 'a']);
    expect(ids({ kind: 'occasion', id: 'o' })).toEqual(['b', 'a']);
    expect(ids({ kind: 'favs' })).toEqual(['b']);
    expect(ids({ kind: 'installed' })).toEqual(['a', 'b']);
    expect(ids({ kind: 'all' }, 'АЛЬФА')).toEqual(['a']);
    expect(ids({ kind: 'all' }, 'beta serif')).toEqual(['b']);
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
