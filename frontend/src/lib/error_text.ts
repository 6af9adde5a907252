// What a screen shows for an error a command answered: the service's own
// Russian sentences stay, technical texts (a reply that did not decode, a
// transport failure) become a plain sentence. `expected` tells the notices
// whether the error is a known state of things (no network, no model) or a
// fault worth a report.

export const BAD_REPLY_TEXT = 'Сервис ответил что-то неожиданное — попробуйте позже';
export const OFFLINE_TEXT = 'Нет связи с сервисом — проверьте интернет';

const BAD_REPLY = /error decoding|invalid type|expected (a |value|,|:)|unexpected (token|end|character)|json|parse error|syntax error|bad_reply/i;
const OFFLINE = /^(offline|net|network|timeout|timed out)$|error sending request|could not resolve|connection (refused|reset)|operation timed out/i;

export function rawText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e ?? '');
}

// A text is the user's to read when it is written for people: Russian, and
// free of the marks of a library's message.
export function plainError(e: unknown, fallback = 'Не получилось — попробуйте ещё раз'): string {
  const raw = rawText(e).trim();
  if (!raw) return fallback;
  if (BAD_REPLY.test(raw)) return BAD_REPLY_TEXT;
  if (OFFLINE.test(raw)) return OFFLINE_TEXT;
  if (/[\u0400-\u04FF]/.test(raw)) return raw;
  return fallback;
}

// Errors that are states of the world rather than faults of the program: no
// report is offered for them.
const EXPECTED = [
  BAD_REPLY_TEXT, OFFLINE_TEXT,
  /нет связи|проверьте интернет|не ответил|офлайн|не в сети/i,
  /не скачан|ещё не готов|ещё не скачан|нужен свежий|нужна модель|нейросеть .*не скачана/i,
  /войдите|войди в аккаунт|нужен вход/i,
  /не хватает места|недоступн|не подключ|попробуйте позже|занят/i,
  // a file the user deleted or unplugged meanwhile
  /файл не найден/i,
  // what the user gave does not fit: said to them, nothing to report
  /^(выберите|нужн[аыо]? |это не |эту папку|в эту папку|этой папки|впишите|опишите)/i,
];

export function isExpectedError(text: string): boolean {
  return EXPECTED.some((x) => (typeof x === 'string' ? x === text : x.test(text)));
}
