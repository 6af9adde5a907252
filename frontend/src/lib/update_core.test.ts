import { describe, expect, it } from 'vitest';
import { installErrorText, quietInstallAllowed, readUpdPrefs, updStatusText } from './update_core';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';

describe('updates', () => {
  const base = { auto: true, available: true, fetched: true, idleMs: 16 * 60_000, idleLimitMs: 15 * 60_000, lastQuietFail: 0, busy: false, now: 10 * 3600_000 };
  it.each([
    ['all conditions', {}, true],
    ['auto off', { auto: false }, false],
    ['not fetched', { fetched: false }, false],
    ['active user', { idleMs: 60_000 }, false],
    ['busy', { busy: true }, false],
    ['recent quiet failure', { lastQuietFail: 9 * 3600_000 }, false],
  ])('%s', (_n, over, want) => expect(quietInstallAllowed({ ...base, ...over })).toBe(want));
  it.each([
    [null, { auto: true, last: 0 }],
    ['{bad', { auto: true, last: 0 }],
    ['{"auto":false,"last":5}', { auto: false, last: 5 }],
    ['{"auto":"no","last":"x"}', { auto: true, last: 0 }],
  ])('prefs %s', (raw, want) => expect(readUpdPrefs(raw)).toEqual(want));

  // A failed check says what happened: only no answer is "no connection".
  it.each([
    ['net', /нет связи/],
    ['none', /ответил, но списка версий на нём нет/],
    ['bad_list', /список, который не читается/],
    ['bad_sig', /не прошла проверку/],
    ['bad_url', /не прошла проверку/],
    ['Permission denied (os error 13)', /^Не удалось проверить обновления — подробности в журнале$/],
  ])('failed check %s', (error, text) => {
    const line = updStatusText({ state: 'error', last: 0, version: '', pct: null, downloading: false, error }, 0);
    expect(line).toMatch(text);
    if (error !== 'net') expect(line).not.toMatch(/связи/);
  });
});

describe('a failed install says what happened', () => {
  it.each([
    ['net', /Проверьте интернет/],
    ['not_newer', /нет версии новее/],
    ['bad_url', /не со своего сайта/],
    ['bad_sig', /подписи/],
    ['none', /списка версий на нём нет/],
    ['bad_list', /не читается/],
    ['the update folder /x is not ours', /^Не получилось обновить — подробности в журнале$/],
  ])('%s', (code, text) => {
    const shown = installErrorText(code);
    expect(shown).toMatch(text);
    if (code !== 'net') expect(shown).not.toMatch(/интернет/);
    expect(makeTranslator(EN).lookup(shown), shown).not.toBeNull();
  });
});
