import { describe, expect, it } from 'vitest';
import { claimMessage, initialState, onDownload, onDownloadFailed, onSync, percent, plural, syncLine, MAX_ROWS } from './cloud_core';

describe('cloud panel state', () => {
  it('follows its own kind only and keeps the count while checking', () => {
    let s = initialState('sfx');
    s = onSync(s, { kind: 'sfx', state: 'updated', count: 3 });
    s = onSync(s, { kind: 'music', state: 'offline', count: 0 });
    expect(syncLine(s)).toBe('Каталог обновлён · 3 файла');
    s = onSync(s, { kind: 'sfx', state: 'checking', count: 0 });
    expect(s.count).toBe(3);
    expect(syncLine(s)).toBe('Проверяем каталог…');
    s = onSync(s, { kind: 'sfx', state: 'offline', count: 3 });
    expect(syncLine(s)).toMatch(/Нет связи/);
  });

  // The line names a saved catalogue only when there is one.
  it.each([
    ['offline', 3, 'Нет связи — показан сохранённый каталог · 3 файла'],
    ['offline', 0, 'Нет связи — каталог загрузится, когда сервис ответит'],
    ['error', 21, 'Сервис ответил ошибкой — показан сохранённый каталог · 21 файл'],
    ['error', 0, 'Сервис ответил ошибкой — каталог пока не загружен'],
  ] as const)('sync %s with %d saved', (state, count, line) => {
    expect(syncLine(onSync(initialState('sfx'), { kind: 'sfx', state, count }))).toBe(line);
  });

  it('keeps one row per file, newest first, a bounded list', () => {
    let s = initialState('music');
    s = onDownload(s, { file: 'a.wav', kind: 'music', done: 10, total: 100 });
    s = onDownload(s, { file: 'b.wav', kind: 'music', done: 0, total: 0 });
    s = onDownload(s, { file: 'a.wav', kind: 'music', done: 100, total: 100 });
    expect(s.downloads.map((d) => [d.file, d.finished])).toEqual([['a.wav', true], ['b.wav', false]]);
    expect(percent(s.downloads[0])).toBe(100);
    expect(percent(s.downloads[1])).toBeNull();
    s = onDownloadFailed(s, 'b.wav', 'HTTP 404');
    expect(s.downloads[1].failed).toBe('HTTP 404');
    for (let i = 0; i < 10; i++) s = onDownload(s, { file: `${i}.wav`, kind: 'music', done: 1, total: 2 });
    expect(s.downloads.length).toBe(MAX_ROWS);
    expect(onDownload(s, { file: 'x', kind: 'sfx', done: 1, total: 1 })).toBe(s);
  });

  it.each([[1, 'файл'], [2, 'файла'], [5, 'файлов'], [11, 'файлов'], [12, 'файлов'], [21, 'файл'], [104, 'файла']])('%i %s', (n, word) => {
    expect(plural(n)).toBe(word);
  });

  it('words the known claim reasons and passes others on', () => {
    expect(claimMessage('limit')).toMatch(/завтра/);
    expect(claimMessage('no_track')).toMatch(/нет в библиотеке/);
    expect(claimMessage('Сервер на обслуживании')).toBe('Сервер на обслуживании');
    expect(claimMessage('')).toBe('Сервис не принял сообщение');
  });
});
