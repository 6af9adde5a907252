// The one road from a failure to the words on the screen. A command's error
// is a code ("disk", "bad_reply", "code|text" …) or, from older or outside
// parts, a text. A known code becomes its sentence; the back end's own Russian
// sentence stays; anything else (an operating system's or a library's
// English, a parser's message, an empty reply) becomes a general sentence and
// its raw text goes to the log. The sentences are Russian, like every page
// text; each carries its English form, which the page's dictionary takes in.
// `expected` tells the notices whether the error is a known state of things
// (no network, no model) or a fault worth a report.

export const BAD_REPLY_TEXT = 'Сервис ответил что-то неожиданное — попробуйте позже';
export const OFFLINE_TEXT = 'Нет связи с сервисом — проверьте интернет';
export const GENERAL_TEXT = 'Не получилось — подробности в журнале';
export const APP_GONE_TEXT = 'Studio не отвечает — перезапустите программу';

// Every code the back end answers, with its sentence in both languages. A
// screen that gives a code a meaning of its own passes its own table first.
export const ERROR_WORDS: Record<string, [string, string]> = {
  bad_reply: [BAD_REPLY_TEXT, 'The service answered something unexpected — try later'],
  net: [OFFLINE_TEXT, 'No connection to the service — check the internet'],
  network: [OFFLINE_TEXT, 'No connection to the service — check the internet'],
  offline: [OFFLINE_TEXT, 'No connection to the service — check the internet'],
  timeout: ['Сервис не ответил вовремя — попробуйте ещё раз', 'The service did not answer in time — try again'],
  server: ['Сервис сейчас не справился — попробуйте позже', 'The service failed just now — try again later'],
  unavailable: ['Сервис сейчас недоступен — попробуйте позже', 'The service is unavailable now — try again later'],
  cloud: ['Облако сейчас недоступно — попробуйте позже', 'The cloud is unavailable now — try again later'],
  limit: ['Лимит на сегодня исчерпан — попробуйте завтра', 'Today’s limit is used up — try tomorrow'],
  login: ['Нужен вход в аккаунт', 'You need to sign in'],
  no_login: ['Нужен вход в аккаунт', 'You need to sign in'],
  no_account: ['Нужен вход в аккаунт', 'You need to sign in'],
  denied: ['Нет доступа — проверьте права на папку или файл', 'Access denied — check the rights to the folder or file'],
  disk: ['Не получилось записать на диск — проверьте место и права', 'Could not write to the disk — check the space and rights'],
  space: ['Не хватает места на диске', 'Not enough disk space'],
  read: ['Не получилось прочитать файл', 'Could not read the file'],
  unreadable: ['Не получилось прочитать файл', 'Could not read the file'],
  not_file: ['Это не обычный файл — выберите файл', 'This is not an ordinary file — choose a file'],
  not_folder: ['Это не папка — выберите папку', 'This is not a folder — choose a folder'],
  no_file: ['Файл не найден', 'File not found'],
  no_files: ['Файлы не найдены', 'No files found'],
  gone: ['Файл не найден — его убрали или диск отключён', 'File not found — it was removed or the drive is unplugged'],
  moved: ['Файл переместили — откройте его заново', 'The file was moved — open it again'],
  no_dir: ['Папка недоступна — выберите другую', 'The folder is unavailable — choose another'],
  nodir: ['Папка недоступна — выберите другую', 'The folder is unavailable — choose another'],
  dir: ['Папка недоступна — выберите другую', 'The folder is unavailable — choose another'],
  device: ['Диск недоступен — проверьте, подключён ли он', 'The drive is unavailable — check that it is plugged in'],
  bad_path: ['Такой путь не подходит — укажите другой', 'This path does not fit — give another'],
  relative: ['Укажите полный путь к папке — например, ~/Apps/Corvanta Studio', 'Give the whole path to the folder — for example, ~/Apps/Corvanta Studio'],
  long: ['Имя слишком длинное — сократите его', 'The name is too long — shorten it'],
  bad_name: ['Такое имя не подходит — выберите другое', 'This name does not fit — choose another'],
  same: ['Это то же самое место — выберите другое', 'This is the same place — choose another'],
  self: ['Нельзя положить папку в саму себя', 'A folder cannot go inside itself'],
  place: ['Сюда положить нельзя — выберите другое место', 'It cannot go here — choose another place'],
  big: ['Файл слишком большой', 'The file is too big'],
  bad_file: ['Этот файл не подходит', 'This file does not fit'],
  bad_media: ['Этот файл не открывается как видео или звук', 'This file does not open as video or audio'],
  type: ['Файл такого типа не подходит', 'A file of this type does not fit'],
  unsupported: ['Такой формат не поддерживается', 'This format is not supported'],
  bad_zip: ['Архив повреждён — скачайте его заново', 'The archive is damaged — download it again'],
  no_in_zip: ['В архиве нет нужного файла', 'The archive lacks the file it needs'],
  sha: ['Файл скачался с ошибкой — скачайте заново', 'The file downloaded with errors — download it again'],
  bad_sha: ['Файл скачался с ошибкой — скачайте заново', 'The file downloaded with errors — download it again'],
  sum: ['Файл скачался с ошибкой — скачайте заново', 'The file downloaded with errors — download it again'],
  mismatch: ['Файл скачался с ошибкой — скачайте заново', 'The file downloaded with errors — download it again'],
  no_digest: ['Файл скачался с ошибкой — скачайте заново', 'The file downloaded with errors — download it again'],
  incomplete: ['Скачивание оборвалось — попробуйте ещё раз', 'The download broke off — try again'],
  interrupted: ['Скачивание оборвалось — попробуйте ещё раз', 'The download broke off — try again'],
  bad_sig: ['Подпись обновления не сошлась — обновление не поставлено', 'The update’s signature did not match — it was not installed'],
  bad_url: ['Адрес не подходит — проверьте ссылку', 'The address does not fit — check the link'],
  link: ['Ссылка не открылась — проверьте её', 'The link did not open — check it'],
  playlist: ['Это ссылка на плейлист — дайте ссылку на одно видео', 'This links to a playlist — give a link to one video'],
  live: ['Прямой эфир скачать нельзя — дождитесь записи', 'A live stream cannot be downloaded — wait for the recording'],
  not_newer: ['Эта версия не новее установленной', 'This version is not newer than the installed one'],
  busy: ['Сейчас занято другой работой — попробуйте чуть позже', 'Busy with other work — try again in a moment'],
  busy_node: ['Сейчас занято другой работой — попробуйте чуть позже', 'Busy with other work — try again in a moment'],
  cancel: ['Отменено', 'Cancelled'],
  canceled: ['Отменено', 'Cancelled'],
  stopped: ['Остановлено', 'Stopped'],
  halt: ['Остановлено', 'Stopped'],
  memory: ['Не хватило памяти — закройте лишние программы и попробуйте снова', 'Not enough memory — close other programs and try again'],
  no_engine: ['Движок Studio не запустился — перезапустите программу', 'The Studio engine did not start — restart the program'],
  engine: ['Движок Studio не запустился — перезапустите программу', 'The Studio engine did not start — restart the program'],
  exited: ['Движок Studio остановился — перезапустите программу', 'The Studio engine stopped — restart the program'],
  helper: ['Помощник Studio не ответил — перезапустите программу', 'The Studio helper did not answer — restart the program'],
  no_port: ['Помощник Studio не ответил — перезапустите программу', 'The Studio helper did not answer — restart the program'],
  stdin: ['Помощник Studio не ответил — перезапустите программу', 'The Studio helper did not answer — restart the program'],
  stdout: ['Помощник Studio не ответил — перезапустите программу', 'The Studio helper did not answer — restart the program'],
  no_tools: ['Нужные инструменты не установлены — поставьте их в «Модулях»', 'The tools it needs are not installed — install them in Modules'],
  not_installed: ['Модуль не установлен — поставьте его в «Модулях»', 'The module is not installed — install it in Modules'],
  no_install: ['Модуль не установлен — поставьте его в «Модулях»', 'The module is not installed — install it in Modules'],
  modules: ['Модуль не установлен — поставьте его в «Модулях»', 'The module is not installed — install it in Modules'],
  mod: ['Модуль не установлен — поставьте его в «Модулях»', 'The module is not installed — install it in Modules'],
  no_model: ['Нейросеть ещё не скачана — скачайте её в «Модулях»', 'The model is not downloaded yet — download it in Modules'],
  models: ['Файлы нейросети не подходят — скачайте их заново в «Модулях»', 'The model files do not fit — download them again in Modules'],
  model: ['Файл нейросети не подходит — скачайте его заново в «Модулях»', 'The model file does not fit — download it again in Modules'],
  musicgen: ['Генератор музыки не справился — попробуйте ещё раз', 'The music generator failed — try again'],
  not_gen: ['Генератор музыки не справился — попробуйте ещё раз', 'The music generator failed — try again'],
  asr: ['Распознавание речи не справилось — попробуйте ещё раз', 'Speech recognition failed — try again'],
  no_speech: ['В звуке не нашлось речи', 'No speech was found in the sound'],
  no_words: ['В звуке не нашлось слов', 'No words were found in the sound'],
  no_phrases: ['В звуке не нашлось фраз', 'No phrases were found in the sound'],
  no_audio: ['В файле нет звука', 'The file has no sound'],
  no_video: ['В файле нет видео', 'The file has no video'],
  no_track: ['Нужной дорожки нет на таймлайне', 'The track is not on the timeline'],
  no_media: ['Файл не найден среди материалов проекта', 'The file is not among the project’s media'],
  no_mov: ['Видео не записалось — попробуйте ещё раз', 'The video was not written — try again'],
  no_out: ['Результат не записался — попробуйте ещё раз', 'The result was not written — try again'],
  render: ['Рендер не получился — попробуйте ещё раз', 'The render failed — try again'],
  frame: ['Кадр не получился — попробуйте ещё раз', 'The frame failed — try again'],
  still: ['Кадр не получился — попробуйте ещё раз', 'The frame failed — try again'],
  no_srt: ['Файл субтитров не найден', 'The subtitle file was not found'],
  no_background: ['Фон не найден — выберите другой', 'The background was not found — choose another'],
  no_styles: ['Стилей пока нет', 'No styles yet'],
  no_timeline: ['Откройте таймлайн в DaVinci Resolve', 'Open a timeline in DaVinci Resolve'],
  not_found: ['Файл не найден — возможно, его переместили или удалили', 'File not found — it may have been moved or deleted'],
  no_duration: ['Не получилось узнать длину клипа — файл, похоже, повреждён', 'The clip’s length could not be read — the file seems damaged'],
  no_cache: ['Не получилось записать превью — проверьте место на диске', 'The preview could not be written — check the free disk space'],
  bad_request: ['Studio не поняла запрос — попробуйте ещё раз', 'Studio did not understand the request — try again'],
  unplugged: ['Диск с этим файлом не подключён', 'The drive with this file is not connected'],
  resolve_closed: ['DaVinci не запущен — откройте проект и нажмите ещё раз', 'DaVinci is not running — open the project and press again'],
  apply_timeout: ['DaVinci не ответил вовремя — посмотрите клип в DaVinci и при необходимости нажмите ещё раз', 'DaVinci did not answer in time — look at the clip in DaVinci and press again if needed'],
  mismatch_kept: ['DaVinci применил правку не так, как в превью, и снять её не дал — она осталась на клипе. Снимите её в DaVinci вручную', 'DaVinci applied the correction differently from the preview and would not let it be taken off — it is still on the clip. Take it off in DaVinci by hand'],
  other_timeline: ['В DaVinci Resolve открыт другой таймлайн — вернитесь к нужному', 'Another timeline is open in DaVinci Resolve — go back to the right one'],
  no_project: ['Откройте проект в DaVinci Resolve', 'Open a project in DaVinci Resolve'],
  reedit: ['Таймлайн поменялся — запустите заново', 'The timeline changed — run it again'],
  closed: ['DaVinci Resolve закрыт — откройте его', 'DaVinci Resolve is closed — open it'],
  noscript: ['DaVinci Resolve не пускает скрипты — включите их в настройках Resolve', 'DaVinci Resolve does not let scripts in — turn them on in Resolve’s settings'],
  nofuscript: ['DaVinci Resolve не пускает скрипты — включите их в настройках Resolve', 'DaVinci Resolve does not let scripts in — turn them on in Resolve’s settings'],
  no_font: ['Шрифт не найден', 'The font was not found'],
  no_item: ['Этого больше нет — обновите список', 'This is gone — refresh the list'],
  id: ['Этого больше нет — обновите список', 'This is gone — refresh the list'],
  bad_id: ['Этого больше нет — обновите список', 'This is gone — refresh the list'],
  no_job: ['Эта работа уже закончилась', 'This job has already ended'],
  none: ['Ничего не нашлось', 'Nothing found'],
  nothing: ['Ничего не нашлось', 'Nothing found'],
  empty: ['Ничего не нашлось', 'Nothing found'],
  q_empty: ['Впишите, что искать', 'Type what to look for'],
  missing: ['Не хватает нужных данных — попробуйте ещё раз', 'Some needed data is missing — try again'],
  no_other: ['Второго участника нет', 'There is no other participant'],
  no_section: ['Такого раздела нет', 'There is no such section'],
  no_plan: ['Плана пока нет — запустите заново', 'There is no plan yet — run it again'],
  not_mine: ['Это чужое — изменить нельзя', 'This is not yours — it cannot be changed'],
  hidden_me: ['Вы скрыты — включите видимость в профиле', 'You are hidden — turn visibility on in the profile'],
  muted: ['Звук выключен', 'The sound is off'],
  o_few: ['Слишком мало для этого — добавьте ещё', 'Too few for this — add more'],
  o_same: ['Это то же самое — выберите другое', 'This is the same — choose another'],
  recorded: ['Это уже записано', 'This is already recorded'],
  kind: ['Это сюда не подходит', 'This does not fit here'],
  bad_list: ['Список не прочитался — попробуйте ещё раз', 'The list did not read — try again'],
  bad_recipe: ['Рецепт не прочитался — попробуйте ещё раз', 'The recipe did not read — try again'],
  bad_step: ['Рецепт не прочитался — попробуйте ещё раз', 'The recipe did not read — try again'],
  bad: ['Данные не подошли — попробуйте ещё раз', 'The data did not fit — try again'],
  bad_args: ['Данные не подошли — попробуйте ещё раз', 'The data did not fit — try again'],
  bad_cmd: ['Эта функция пока недоступна в этой версии', 'This feature is not available in this version yet'],
  unknown: [GENERAL_TEXT, 'That did not work — the details are in the log'],
  error: [GENERAL_TEXT, 'That did not work — the details are in the log'],
};

// English forms of the sentences, for the page's dictionary.
export const ERROR_EN: Record<string, string> = Object.fromEntries([
  ...Object.values(ERROR_WORDS),
  [APP_GONE_TEXT, 'Studio does not answer — restart the program'],
  ['Сервис отказал ({0}) — попробуйте позже', 'The service refused ({0}) — try again later'],
  ['{0} — подробности в журнале', '{0} — the details are in the log'],
]);

// Phrases of an operating system, libcurl, a JSON parser or a runtime: never
// the user's to read, even inside a Russian sentence.
export const LIBRARY_PHRASE =
  /no such file|permission denied|file name too long|not a regular file|is a directory|not a directory|read-only file system|no space left|too many open files|resource temporarily|broken pipe|couldn'?t (resolve|connect)|could not resolve|connection (refused|reset|timed out)|operation timed out|ssl|timeout was reached|os error|errno|parse error|syntax error|unexpected (token|end|character)|error decoding|invalid type|expected (a |value|,|:)|json|exception|traceback|undefined|null item|bad reply|bad request|failed to|cannot (open|read|list|listen)/i;

const OFFLINE = /^error sending request|couldn'?t (resolve|connect)|could not resolve|connection (refused|reset)|operation timed out|^network error/i;
const BAD_REPLY = /error decoding|invalid type|expected (a |value|,|:)|unexpected (token|end|character)|json|parse error|bad reply|empty reply/i;
// A run of three English words: a library's sentence, not our names.
const ENGLISH_RUN = /[A-Za-z']{2,}[ ,:;]+[A-Za-z']{2,}[ ,:;]+[A-Za-z']{2,}/;
const CYRILLIC = /[\u0400-\u04FF]/;

export function rawText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object') {
    const o = e as { message?: unknown; error?: unknown; code?: unknown };
    if (typeof o.error === 'string') return o.error;
    if (typeof o.code === 'string') return o.code;
    if (typeof o.message === 'string') return o.message;
  }
  return String(e ?? '');
}

// The code a failure carries: the whole text when it is one, else the part
// before "|" or ": ".
export function errorCode(e: unknown): string {
  const raw = rawText(e).trim();
  const m = /^([a-z][a-z0-9_]*)(?:$|\||: )/.exec(raw);
  // "ipc: …" is the page's own transport, not a code of the back end
  return m && m[1] !== 'ipc' ? m[1] : '';
}

// Whether the back end's own sentence can be shown as it stands.
function ownSentence(text: string): boolean {
  return CYRILLIC.test(text) && !LIBRARY_PHRASE.test(text) && !ENGLISH_RUN.test(text.replace(/DaVinci Resolve|Corvanta Studio/g, ''));
}

let logged: (raw: string) => void = (raw) => console.warn('error shown in words:', raw);
// Test seam: where the raw texts that were not shown go.
export function setErrorLog(f: ((raw: string) => void) | null): void {
  logged = f ?? ((raw) => console.warn('error shown in words:', raw));
}

// The sentence for any failure. `own` holds a screen's own meanings of codes;
// `fallback` what that screen says when nothing better is known.
export function errorWords(e: unknown, own?: Record<string, string>, fallback = GENERAL_TEXT): string {
  const raw = rawText(e).trim();
  const code = errorCode(raw);
  const words = (c: string) => (own && Object.hasOwn(own, c) ? own[c] : Object.hasOwn(ERROR_WORDS, c) ? ERROR_WORDS[c][0] : undefined);
  if (code && words(code)) {
    if (raw !== code) logged(raw);
    return words(code)!;
  }
  if (own && Object.hasOwn(own, raw)) return own[raw];
  if (raw.startsWith('ipc: ')) {
    logged(raw);
    return /bad reply|refused/.test(raw) ? BAD_REPLY_TEXT : APP_GONE_TEXT;
  }
  const http = /^http_(\d{3})$/.exec(raw);
  if (http) return Number(http[1]) >= 500 ? ERROR_WORDS.server[0] : `Сервис отказал (${http[1]}) — попробуйте позже`;
  // "code|text": the text is the service's sentence for people.
  const bar = raw.indexOf('|');
  const text = bar >= 0 ? raw.slice(bar + 1).trim() : raw;
  if (text && ownSentence(text)) return text;
  if (raw) logged(raw);
  if (OFFLINE.test(raw)) return OFFLINE_TEXT;
  if (BAD_REPLY.test(raw)) return BAD_REPLY_TEXT;
  return fallback;
}

// "What did not work: why", or "what did not work — details in the log" when
// the why is not known. `lead` is the screen's own sentence start.
export function failText(lead: string, e: unknown, own?: Record<string, string>): string {
  const words = errorWords(e, own, '');
  return words && words !== GENERAL_TEXT ? `${lead}: ${words}` : `${lead} — подробности в журнале`;
}

// The former name of errorWords, kept for its callers.
export function plainError(e: unknown, fallback = 'Не получилось — попробуйте ещё раз'): string {
  return errorWords(e, undefined, fallback);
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
