import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  APP_GONE_TEXT, BAD_REPLY_TEXT, ERROR_WORDS, GENERAL_TEXT, LIBRARY_PHRASE, OFFLINE_TEXT, errorWords, failText, isExpectedError, plainError,
  setErrorLog,
} from './error_text';
import { makeTranslator, hasCyrillic } from './i18n_core';
import { EN } from './dict_en';

const en = makeTranslator(EN);

describe('plain error texts', () => {
  it.each([
    ['error decoding response body: invalid type: map, expected a sequence', BAD_REPLY_TEXT],
    ['bad_reply', BAD_REPLY_TEXT],
    [new Error('Unexpected token < in JSON at position 0'), BAD_REPLY_TEXT],
    ['parse error at line 1, column 1: syntax error while parsing value', BAD_REPLY_TEXT],
    ['offline', OFFLINE_TEXT],
    ['error sending request for url (http://x/)', OFFLINE_TEXT],
    ["Couldn't resolve host name", OFFLINE_TEXT],
    ['Плагин не найден', 'Плагин не найден'],
    ['folder|Папка Библиотеки не может лежать внутри самой Библиотеки', 'Папка Библиотеки не может лежать внутри самой Библиотеки'],
    // a Russian sentence with a library's English inside is not shown as it came
    ['Свой загрузчик не скачался: Couldn\'t resolve host name', OFFLINE_TEXT],
    ['Не скопировалось: not a regular file: a named pipe', GENERAL_TEXT],
    ['File name too long', GENERAL_TEXT],
    ['{"error":"No such file or directory"}', GENERAL_TEXT],
    ['disk: No space left on device', ERROR_WORDS.disk[0]],
    ['ipc: connection lost', APP_GONE_TEXT],
    ['ipc: bad reply (502)', BAD_REPLY_TEXT],
    ['http_503', ERROR_WORDS.server[0]],
    ['http_429', 'Сервис отказал (429) — попробуйте позже'],
    [{ error: 'busy' }, ERROR_WORDS.busy[0]],
    ['EACCES something', GENERAL_TEXT],
    ['', GENERAL_TEXT],
    [null, GENERAL_TEXT],
  ])('%s', (raw, text) => expect(errorWords(raw)).toBe(text));

  it('a screen gives a code its own meaning first, and its own fallback', () => {
    expect(errorWords('busy', { busy: 'Модель занята' })).toBe('Модель занята');
    expect(errorWords('EIO', {}, 'Не вышло')).toBe('Не вышло');
    expect(plainError('EACCES', 'Не вышло')).toBe('Не вышло');
  });

  it('a lead says what did not work, and sends to the log when the why is unknown', () => {
    expect(failText('Не удалось сохранить', 'disk')).toBe(`Не удалось сохранить: ${ERROR_WORDS.disk[0]}`);
    expect(failText('Не удалось сохранить', 'Permission denied (os error 13)')).toBe('Не удалось сохранить — подробности в журнале');
    expect(en.lookup(failText('Не удалось сохранить', 'EIO'))).toBe('Could not save — the details are in the log');
    expect(en.lookup(failText('Не удалось сохранить', 'disk'))).toBe(`Could not save: ${ERROR_WORDS.disk[1]}`);
  });

  it('the raw text of what is not shown goes to the log', () => {
    const seen: string[] = [];
    setErrorLog((raw) => seen.push(raw));
    errorWords('No such file or directory');
    errorWords('disk: No space left on device');
    setErrorLog(null);
    expect(seen).toEqual(['No such file or directory', 'disk: No space left on device']);
  });

  // Known states of things get no report button; faults do.
  it.each([
    ['Нейросеть для вырезки ещё не скачана', true],
    ['Нет связи с сервером — попробуйте позже', true],
    [BAD_REPLY_TEXT, true],
    ['Стоки сейчас недоступны', true],
    ['Это не картинка — подойдут PNG, JPG или WebP', true],
    ['Выберите статус или напишите свой', true],
    ['Звук не перетаскивается: Файл не найден', true],
    ['Не получилось сохранить файл', false],
    ['Что-то пошло не так', false],
  ])('expected %s', (text, want) => expect(isExpectedError(text)).toBe(want));
});

// Every code the back end can answer: the codes its sources fail with.
function backEndCodes(): string[] {
  const root = resolve(__dirname, '../../..');
  const codes = new Set<string>();
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.') || ['frontend', 'build', 'node_modules', 'testing', 'bench'].includes(e.name)) continue;
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cpp|h)$/.test(e.name) && !/_test\.cpp$/.test(e.name)) {
        const src = readFileSync(p, 'utf8');
        for (const m of src.matchAll(/\b(?:fail|job_fail|link_fail|unexpected|Err)\((?:std::string\()?"([a-z][a-z0-9_]*)"[,)]/g)) codes.add(m[1]);
      }
    }
  };
  walk(root);
  return [...codes].sort();
}

describe('the words of every back-end code', () => {
  const codes = backEndCodes();
  it('finds the codes', () => expect(codes).toEqual(expect.arrayContaining(['disk', 'bad_reply', 'net', 'no_engine'])));
  it.each(codes)('%s reads in both languages', (code) => {
    expect(ERROR_WORDS[code], `no sentence for "${code}"`).toBeDefined();
    const ru = errorWords(code);
    expect(hasCyrillic(ru)).toBe(true);
    const english = en.lookup(ru);
    expect(english, `no English for "${ru}"`).not.toBeNull();
    expect(hasCyrillic(english!)).toBe(false);
    expect(LIBRARY_PHRASE.test(english!)).toBe(false);
  });
  it('every sentence of the table has its English', () => {
    for (const [ru, english] of Object.values(ERROR_WORDS)) expect(en.lookup(ru)).toBe(english);
  });
});
