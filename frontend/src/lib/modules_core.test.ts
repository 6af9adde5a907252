import { describe, expect, it } from 'vitest';
import { etaText, errorLine, genFilesLeft, genUnavailableLine, loadingLine, moduleBadge, moduleName, startInstallDelay, usageErrorCode, type ModuleRow } from './modules_core';

describe('modules', () => {
  it.each([
    ['offered', undefined, null],
    ['offered (empty)', '', null],
    ['no card', 'no_gpu', 'видеокарта NVIDIA'],
    ['no files for Linux', 'no_list', 'для Linux'],
    ['a reason of a later build', 'later', 'недоступна.'],
  ])('music generation not offered: %s', (_what, code, words) => {
    const line = genUnavailableLine(code);
    if (words === null) expect(line).toBeNull();
    else expect(line).toContain(words);
  });
  it('finds generation files left where the card no longer offers them', () => {
    const row = (id: string, status: string, done = 0): ModuleRow => ({ id, status, size: 10, done, speed: 0, error: '', need: 0 });
    expect(genFilesLeft([row('engine', 'ok'), row('gen_fast', 'need'), row('gen_normal', 'need')])).toBe(false);
    expect(genFilesLeft([row('gen_fast', 'ok'), row('gen_normal', 'need')])).toBe(true);
    expect(genFilesLeft([row('gen_fast', 'need', 4)])).toBe(true);
    expect(genFilesLeft([])).toBe(false);
  });
  it.each([[0.5, '5 с'], [5, '5 с'], [6, '10 с'], [59, '60 с'], [60, '1 мин'], [61, '2 мин'], [600, '10 мин']])('eta %s', (s, want) =>
    expect(etaText(s)).toBe(want));
  it('loading line', () => {
    expect(loadingLine({ id: 'engine', status: 'load', size: 200 * 1048576, done: 50 * 1048576, speed: 10 * 1048576, error: '', need: 0 }))
      .toBe('25% · 50,0 МБ из 200 МБ · 10,0 МБ/с · ещё ~15 с');
  });
  it.each([['net', 'net'], ['sha', 'sha'], ['Bad Thing', 'other'], ['', 'other'], ['a'.repeat(25), 'other']])('usage code %s', (c, w) =>
    expect(usageErrorCode(c)).toBe(w));
  const row = (status: string, error = ''): ModuleRow => ({ id: 'sound', status, size: 0, done: 0, speed: 0, error, need: 0 });
  it.each([
    ['installed', row('ok'), { label: 'Установлен', cls: 'ok', retry: false }],
    ['no network is said as a failure, in no red', row('err', 'net'), { label: 'Не вышло', cls: 'need', retry: true }],
    ['an unreadable module list is the service, in no red', row('err', 'bad_list'), { label: 'Не вышло', cls: 'need', retry: true }],
    ['a broken file is retried', row('err', 'sha'), { label: 'Не вышло', cls: 'err', retry: true }],
    ['no build for this system is no failure', row('err', 'none'), { label: 'Скоро', cls: 'need', retry: false }],
  ])('badge: %s', (_n, m, want) => expect(moduleBadge(m)).toEqual(want));
  it('a row of an unreadable module list does not repeat the connection sentence', () => {
    expect(errorLine(row('err', 'bad_list'))).toBe('Ждёт списка модулей от сервиса');
    expect(errorLine(row('err', 'bad_list'))).not.toMatch(/связи/);
  });
  it.each([
    ['a missing module installs 4 s after start', [row('ok'), row('need')], { ms: 4_000, quiet: false }],
    ['a failed one too', [row('err', 'net')], { ms: 4_000, quiet: false }],
    ['all in place: a quiet re-check 30 s later', [row('ok'), row('ok')], { ms: 30_000, quiet: true }],
  ])('start: %s', (_n, rows, want) => expect(startInstallDelay(rows)).toEqual(want));
  it.each([['engine', 'Движок Studio'], ['sound', 'Анализ звуков'], ['rhythm', 'Ритм музыки'], ['gen_x_unknown', 'Модуль Studio']])('name of %s', (id, want) =>
    expect(moduleName(id)).toBe(want));
});
