import { describe, expect, it } from 'vitest';
import { setErrorLog } from './error_text';
import { libMoveErrorText } from './lib_store_core';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';

describe('the Library move failure', () => {
  it("says why in the page's words: the back end's sentence kept, an OS text left to the log", () => {
    const logged: string[] = [];
    setErrorLog((raw) => logged.push(raw));
    const cases: [unknown, string][] = [
      ['busy', 'Часть файлов занята — закройте DaVinci и попробуйте ещё раз'],
      ['folder|Папка Библиотеки не может лежать внутри самой Библиотеки',
        'Не получилось перенести Библиотеку: Папка Библиотеки не может лежать внутри самой Библиотеки'],
      ['folder|Not a directory (os error 20)', 'Не получилось перенести Библиотеку — подробности в журнале'],
      ['Permission denied (os error 13)', 'Не получилось перенести Библиотеку — подробности в журнале'],
      ['link', 'Не получилось перенести Библиотеку: диск этой папки не подходит — выберите папку на другом диске'],
    ];
    for (const [e, shown] of cases) expect(libMoveErrorText(e)).toBe(shown);
    expect(logged).toContain('folder|Not a directory (os error 20)');
    // and each reads in English, the back end's sentence too
    const en = makeTranslator(EN);
    for (const [e] of cases) expect(en.translate(libMoveErrorText(e))).not.toMatch(/[А-Яа-яЁё]/);
    setErrorLog(null);
  });
});
