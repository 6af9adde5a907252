import { describe, expect, it } from 'vitest';
import { BAD_REPLY_TEXT, OFFLINE_TEXT, isExpectedError, plainError } from './error_text';

describe('plain error texts', () => {
  it.each([
    ['error decoding response body: invalid type: map, expected a sequence', BAD_REPLY_TEXT],
    ['bad_reply', BAD_REPLY_TEXT],
    [new Error('Unexpected token < in JSON at position 0'), BAD_REPLY_TEXT],
    ['offline', OFFLINE_TEXT],
    ['error sending request for url (http://x/)', OFFLINE_TEXT],
    ['Плагин не найден', 'Плагин не найден'],
    ['EACCES something', 'Не получилось — попробуйте ещё раз'],
    ['', 'Не получилось — попробуйте ещё раз'],
    [null, 'Не получилось — попробуйте ещё раз'],
  ])('%s', (raw, text) => expect(plainError(raw)).toBe(text));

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
