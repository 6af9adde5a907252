import { describe, expect, it } from 'vitest';
import { accountErrorText, accountFailure, loginErrorText } from './signin_core';
import { GENERAL_TEXT, OFFLINE_TEXT } from './error_text';

const OFFLINE = 'Нет связи с сервером. Проверьте интернет и попробуйте снова.';
const BAD = 'Сервер ответил не так, как отвечает на вход, — попробуйте позже';

describe('sign-in errors', () => {
  it.each([
    ['bad_pass|Неверный пароль', 'Неверный пароль', 'pass'],
    ['no_user|Пользователь не найден', 'Пользователь не найден', 'email'],
    ['x|Сервер занят', 'Сервер занят', null],
    ['timeout', OFFLINE, null],
    ['net', OFFLINE, null],
    // what is not a log-in reply is never "no connection"
    ['bad_reply', BAD, null],
    ['<html><body><h1>502 Bad Gateway</h1></body></html>', GENERAL_TEXT, null],
    ['', GENERAL_TEXT, null],
    ['error sending request for url (https://corvanta.studio/api_login.php)', OFFLINE_TEXT, null],
    ['ERROR|Internal Server Error at line 4 of login.php', 'Войти не получилось — проверьте почту и пароль', 'pass'],
  ])('%s', (err, text, field) => expect(loginErrorText(err)).toEqual({ text, field }));

  it('an account call that got no JSON is a bad reply, not the network', () => {
    expect(accountFailure('bad_reply')).toEqual({ ok: false, code: 'bad_reply' });
    expect(accountErrorText(accountFailure('bad_reply')).text).toBe(BAD);
    expect(accountFailure('error sending request for url (x)')).toEqual({ ok: false, code: 'net' });
  });
});
