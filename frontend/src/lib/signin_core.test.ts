import { describe, expect, it } from 'vitest';
import { loginErrorText } from './signin_core';

describe('sign-in errors', () => {
  it.each([
    ['bad_pass|Неверный пароль', 'Неверный пароль', 'pass'],
    ['no_user|Пользователь не найден', 'Пользователь не найден', 'email'],
    ['x|Сервер занят', 'Сервер занят', null],
    ['timeout', 'Нет связи с сервером. Проверьте интернет и попробуйте снова.', null],
  ])('%s', (err, text, field) => expect(loginErrorText(err)).toEqual({ text, field }));
});
