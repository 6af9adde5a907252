import { describe, expect, it } from 'vitest';
import { etaText, loadingLine, usageErrorCode } from './modules_core';

describe('modules', () => {
  it.each([[0.5, '5 с'], [5, '5 с'], [6, '10 с'], [59, '60 с'], [60, '1 мин'], [61, '2 мин'], [600, '10 мин']])('eta %s', (s, want) =>
    expect(etaText(s)).toBe(want));
  it('loading line', () => {
    expect(loadingLine({ id: 'engine', status: 'load', size: 200 * 1048576, done: 50 * 1048576, speed: 10 * 1048576, error: '', need: 0 }))
      .toBe('25% · 50,0 МБ из 200 МБ · 10,0 МБ/с · ещё ~15 с');
  });
  it.each([['net', 'net'], ['sha', 'sha'], ['Bad Thing', 'other'], ['', 'other'], ['a'.repeat(25), 'other']])('usage code %s', (c, w) =>
    expect(usageErrorCode(c)).toBe(w));
});
