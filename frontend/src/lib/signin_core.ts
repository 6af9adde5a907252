import { errorCode, errorWords, rawText } from './error_text';

// Checks and texts of the sign-in screen.
export const SERVICE_HOST = 'corvanta.studio';

export function validNick(s: string): boolean {
  return /^[A-Za-z0-9_]{3,15}$/.test(s);
}

export function validEmail(s: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(s.trim());
}

export function validCode(s: string): boolean {
  return /^\d{6}$/.test(s);
}

export function validPass(s: string): boolean {
  return s.length >= 6;
}

export function digitsOnly(s: string): string {
  return s.replace(/\D+/g, '').slice(0, 6);
}

export interface AccountReply { ok?: boolean; code?: string; left?: number; wait?: number }

export type Field = 'nick' | 'email' | 'pass' | 'code' | null;

export function accountErrorText(r: AccountReply): { text: string; field: Field } {
  switch (r.code) {
    case 'bad_email':
      return { text: 'В почте ошибка — проверьте адрес', field: 'email' };
    case 'bad_nick':
      return { text: 'Ник — от 3 до 15 символов: латинские буквы, цифры и _', field: 'nick' };
    case 'short_pass':
      return { text: 'Пароль — минимум 6 символов', field: 'pass' };
    case 'bad_code_fmt':
      return { text: 'Введите 6 цифр из письма', field: 'code' };
    case 'bad_code':
      return { text: `Неверный код. Осталось попыток: ${r.left ?? 0}`, field: 'code' };
    case 'wait':
      return { text: `Новый код можно отправить через ${r.wait ?? 60} с`, field: null };
    case 'taken':
      return { text: 'Эта почта уже зарегистрирована. Войдите или восстановите пароль', field: 'email' };
    case 'no_user':
      return { text: 'Аккаунта с этой почтой нет. Проверьте адрес или создайте аккаунт', field: 'email' };
    case 'expired':
      return { text: 'Код устарел — отправьте новый', field: 'code' };
    case 'too_many':
      return { text: 'Слишком много попыток подряд. Попробуйте через час', field: null };
    case 'mail':
      return { text: 'Не получилось отправить письмо. Попробуйте чуть позже', field: 'email' };
    case 'net':
      return { text: `Нет связи с ${SERVICE_HOST}. Проверьте интернет`, field: null };
    case 'bad_reply':
      return { text: SIGNIN_WORDS.bad_reply, field: null };
    default:
      return { text: 'Что-то пошло не так на сайте. Попробуйте ещё раз', field: null };
  }
}

// A log-in failure "code|text" shows the service's text; any other failure
// reads through the error words (a reply that is not a log-in reply is
// "bad_reply", no answer at all is the network's).
export function loginErrorText(err: unknown): { text: string; field: Field } {
  const s = rawText(err).trim();
  const bar = s.indexOf('|');
  if (bar >= 0 && s.slice(bar + 1).trim()) {
    const text = errorWords(s.slice(bar + 1).trim(), undefined, 'Войти не получилось — проверьте почту и пароль');
    const low = text.toLowerCase();
    let field: Field = null;
    if (/парол|password/.test(low)) field = 'pass';
    else if (/почт|mail|пользоват|user|аккаунт|account/.test(low)) field = 'email';
    return { text, field };
  }
  return { text: errorWords(s, SIGNIN_WORDS), field: null };
}

// What the sign-in screen says for the failures of its own calls.
const SIGNIN_WORDS: Record<string, string> = {
  net: 'Нет связи с сервером. Проверьте интернет и попробуйте снова.',
  offline: 'Нет связи с сервером. Проверьте интернет и попробуйте снова.',
  timeout: 'Нет связи с сервером. Проверьте интернет и попробуйте снова.',
  bad_reply: 'Сервер ответил не так, как отвечает на вход, — попробуйте позже',
};

// A failed account call is the reply of the screen's own code: no answer is
// "net", an answer that is not the service's JSON is "bad_reply".
export function accountFailure(err: unknown): AccountReply {
  const code = errorCode(err);
  return { ok: false, code: code === 'bad_reply' ? 'bad_reply' : 'net' };
}

export function authGain(volume: number): number {
  const v = Math.min(100, Math.max(0, Number.isFinite(volume) ? volume : 40));
  return Math.pow(v / 100, 1.5) * 0.7;
}
