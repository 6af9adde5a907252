import { describe, expect, it } from 'vitest';
import { compareVersions, releaseNotesFor, type ChangelogEntry } from './versions';

describe('release notes', () => {
  const log: ChangelogEntry[] = [
    { v: '1.0.39', title: 'Мелочи', quiet: true },
    { v: '1.0.35', title: 'Новые шрифты' },
    { v: '1.0.31', title: 'Цвет' },
    { v: '1.0.30', title: 'Старое' },
    { v: '1.0.40', title: 'Будущее' },
  ];
  it.each([
    ['first start', null, '1.0.39', 'none', ''],
    ['same version', '1.0.39', '1.0.39', 'none', ''],
    ['newest loud entry between', '1.0.30', '1.0.39', 'window', '1.0.35'],
    ['only quiet entries', '1.0.35', '1.0.39', 'notice', '1.0.39'],
    ['numeric, not text order', '1.0.9', '1.0.31', 'window', '1.0.31'],
    ['newer than running is skipped', '1.0.39', '1.0.40', 'window', '1.0.40'],
  ])('%s', (_n, stored, running, kind, v) => {
    const d = releaseNotesFor(log, stored, running);
    expect(d.kind).toBe(kind);
    if (d.kind !== 'none') expect(d.entry.v).toBe(v);
  });
  it.each([
    ['1.0.10', '1.0.9', 1], ['1.0.9', '1.0.10', -1], ['1.0.39', '1.0.39.5', 0], ['2', '1.9.9', 1], ['1.0', '1.0.0', 0],
  ])('compare %s %s', (a, b, want) => expect(compareVersions(a, b)).toBe(want));
});
