import { describe, expect, it } from 'vitest';
import { applyErrorText, categoriesOf, clampZoom, effectRows, filterEffects, presetFolders, presetRows, pushRecent, readList, type EffectFilter } from './effects_core';

const raw = [
  { id: 'glow', name_ui: 'Свечение', category: 'Свет', preview: 'glow.mp4', description: 'Мягкий ореол', is_new: true, effect_type: 'effect', score: 3.5 },
  { id: 'shake', name_ui: null, category: 'Движение', preview: null, description: null, is_new: false, effect_type: 'effect', score: null },
  { id: 'flare', name_ui: 'Блик', category: 'Свет', preview: '', description: '', is_new: false, effect_type: 'generator', score: 1 },
  { name_ui: 'без id' },
  'junk',
];

describe('effects core', () => {
  it('reads catalogue rows the way the page shows them', () => {
    const rows = effectRows(raw);
    expect(rows.map((r) => r.id)).toEqual(['glow', 'shake', 'flare']);
    expect(rows[1]).toMatchObject({ name: 'shake', category: 'Движение', preview: null, description: '', score: 0 });
    expect(rows[2].preview).toBeNull();
    expect(categoriesOf(rows)).toEqual(['Свет', 'Движение']);
    expect(effectRows({ not: 'a list' })).toEqual([]);
  });

  it('filters by place, category and text', () => {
    const rows = effectRows(raw);
    const base: EffectFilter = { place: 'all', category: '', query: '', favs: ['flare'], recent: ['shake', 'gone', 'glow'] };
    const ids = (f: Partial<EffectFilter>) => filterEffects(rows, { ...base, ...f }).map((r) => r.id);
    expect(ids({})).toEqual(['glow', 'shake', 'flare']);
    expect(ids({ place: 'fav' })).toEqual(['flare']);
    expect(ids({ place: 'recent' })).toEqual(['shake', 'glow']);
    expect(ids({ category: 'Свет' })).toEqual(['glow', 'flare']);
    expect(ids({ query: 'ОРЕОЛ' })).toEqual(['glow']);
    expect(ids({ place: 'recent', category: 'Свет' })).toEqual(['glow']);
  });

  it('keeps twelve recent effects, the newest first', () => {
    let list: string[] = [];
    for (let i = 0; i < 14; i++) list = pushRecent(list, `e${i}`);
    expect(list.length).toBe(12);
    expect(list[0]).toBe('e13');
    expect(pushRecent(['a', 'b', 'c'], 'c')).toEqual(['c', 'a', 'b']);
  });

  it('clamps the zoom to its range and steps', () => {
    const cases: [Parameters<typeof clampZoom>[0], unknown, number][] = [
      ['library', 200, 200], ['library', 100, 170], ['library', 999, 280], ['library', 214, 210], ['library', '236', 240],
      ['library', 'x', 200], ['library', null, 200], ['presets', 150, 160], ['presets', 400, 400], ['presets', 395, 400],
    ];
    for (const [kind, v, want] of cases) expect(clampZoom(kind, v), `${kind} ${String(v)}`).toBe(want);
  });

  it('reads stored lists and preset folders defensively', () => {
    expect(readList('["a",1,"b"]')).toEqual(['a', 'b']);
    expect(readList('{')).toEqual([]);
    expect(readList(null)).toEqual([]);
    const presets = presetRows([{ id: 'p1', name: 'Тёплый', folder: 'Цвет', preset_type: 'macro', installed: false }, { id: '' }]);
    expect(presets).toEqual([{ id: 'p1', name: 'Тёплый', description: '', folder: 'Цвет', type: 'macro', installed: false, uses: 0, lastUsed: 0 }]);
    expect(presetFolders(['Титры', '', 'Цвет'], presets)).toEqual(['Титры', 'Цвет']);
  });
  it('has words for every way an apply can fail in Resolve', () => {
    for (const code of ['resolve_closed', 'bridge_offline', 'no_project', 'no_timeline', 'no_clip', 'apply_failed', 'apply_timeout'])
      expect(applyErrorText(code)).toMatch(/[А-Яа-я]/);
    expect(applyErrorText('Пресет не найден')).toBeNull();
  });
});
