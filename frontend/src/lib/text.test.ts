import { describe, expect, it } from 'vitest';
import { plural, renderDuration, whenText, dayMonth } from './text';

describe('texts', () => {
  it.each([
    [1, 'версия'], [2, 'версии'], [5, 'версий'], [11, 'версий'], [21, 'версия'], [22, 'версии'], [112, 'версий'], [0, 'версий'],
  ])('plural %s', (n, want) => expect(plural(n, ['версия', 'версии', 'версий'])).toBe(want));
  it('when', () => {
    const now = new Date(2026, 10, 7, 15, 0).getTime();
    expect(whenText(new Date(2026, 10, 7, 9, 5).getTime(), now)).toBe('сегодня в 09:05');
    expect(whenText(new Date(2026, 10, 6, 23, 59).getTime(), now)).toBe('вчера в 23:59');
    expect(whenText(new Date(2026, 9, 1, 12, 0).getTime(), now)).toBe('1 октября');
    expect(dayMonth('2026-03-08')).toBe('8 марта');
  });
  it.each([
    [0, '1 с'], [999, '1 с'], [59999, '59 с'], [60000, '1 мин'], [61000, '1 мин 1 с'], [3600000, '1 ч'], [3660000, '1 ч 1 мин'], [7322000, '2 ч 2 мин'],
  ])('duration %s ms', (ms, want) => expect(renderDuration(ms)).toBe(want));
});
