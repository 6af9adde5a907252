import { describe, expect, it } from 'vitest';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';
import { EN_FRONT } from './dict_en_front';
import { EN_SCREENS } from './dict_en_screens';
import { EN_SOUNDS } from './dict_en_sounds';
import { loadingLine } from './modules_core';
import { updStatusText } from './update_core';

const t = makeTranslator({
  'Настройки': 'Settings',
  'осталось ~{0} ч {1} мин': '{0} h {1} min left',
  'Скачиваю обновление… {0}%': 'Downloading the update… {0}%',
  'Есть новая версия {0}': 'New version {0} is available',
  'Сочетание {0} занято другой программой': 'The shortcut {0} is taken by another program',
  'Идёт рендер «{0}»…': 'Rendering “{0}”…',
  'Музыка': 'Music',
  '{0} файлов': '{0} files',
  'Версия {0}': 'Version {0}',
  'Готово: {0} из {1}': 'Done: {0} of {1}',
  '{0} в {1}': '{0} at {1}',
  '{0} дней в Studio': '{0} days in Studio',
  'Старожил': 'Old-timer',
  'Сто дней в Studio': 'A hundred days in Studio',
});

describe('translation lookup', () => {
  it.each([
    ['exact', 'Настройки', 'Settings'],
    ['white space collapsed', '  Настройки\n ', '  Settings\n '],
    ['no Cyrillic is left alone', 'Sound FX 2', 'Sound FX 2'],
    ['numbers through a template', 'осталось ~2 ч 15 мин', '2 h 15 min left'],
    ['decimal with a comma', 'Скачиваю обновление… 12,5%', 'Downloading the update… 12.5%'],
    ['pattern with a non-number part', 'Есть новая версия 1.0.40', 'New version 1.0.40 is available'],
    ['pattern part kept when untranslatable', 'Сочетание Alt+Q занято другой программой', 'The shortcut Alt+Q is taken by another program'],
    ['captured part translated in turn', 'Идёт рендер «Музыка»…', 'Rendering “Music”…'],
    ['one placeholder and one word is no pattern', 'Много файлов', 'Много файлов'],
    ['but still a number template', '12 файлов', '12 files'],
    ['two numbers keep their order', 'Готово: 3 из 10', 'Done: 3 of 10'],
    ['unknown Russian stays', 'Неизвестный текст', 'Неизвестный текст'],
    ['short fixed text is no pattern', 'Встреча в Москве', 'Встреча в Москве'],
    ['word then placeholder is a pattern', 'Версия бета', 'Version бета'],
    ['two known texts joined by a dash, before any pattern', 'Старожил — Сто дней в Studio', 'Old-timer — A hundred days in Studio'],
    ['a dash with an unknown side goes on to the patterns', 'Кто-то — 5 дней в Studio', 'Кто-то — 5 days in Studio'],
    ['a pattern with its own quotes keeps one pair', 'Идёт рендер «Старожил»…', 'Rendering “Old-timer”…'],
    ['facts joined by dots are read part by part', 'MP4 · 4K · 0:05 · 12 файлов', 'MP4 · 4K · 0:05 · 12 files'],
    ['a dotted line with an unknown part goes on to the patterns', 'Музыка · 12 файлов · Кто-то', 'Музыка · 12 файлов · Кто-то'],
  ])('%s', (_n, ru, en) => {
    expect(t.translate(ru)).toBe(en);
  });

  it('prefers the longest pattern', () => {
    const tr = makeTranslator({
      'Ошибка: {0}': 'Error: {0}',
      'Ошибка загрузки: {0}': 'Download error: {0}',
    });
    expect(tr.translate('Ошибка загрузки: net')).toBe('Download error: net');
    expect(tr.translate('Ошибка: net')).toBe('Error: net');
  });

  it('the shipped dictionary has no entry without an English text', () => {
    for (const [ru, en] of Object.entries(EN)) {
      expect(en.trim(), ru).not.toBe('');
      const ph = (s: string) => (s.match(/\{\d+\}/g) ?? []).sort().join();
      expect(ph(en), ru).toBe(ph(ru));
    }
  });

  // The parts are merged into one table, so a text given twice keeps only
  // the last English form, whichever file that is.
  it('no text has two English forms across the dictionary files', () => {
    const parts = { EN_SOUNDS, EN_FRONT, EN_SCREENS };
    const clash: string[] = [];
    for (const [name, part] of Object.entries(parts)) {
      for (const [ru, en] of Object.entries(part)) if (EN[ru] !== en) clash.push(`${name}: ${ru}`);
    }
    expect(clash).toEqual([]);
  });

  // Texts the pages build with numbers and sizes in them, through the
  // shipped dictionary: templates, then patterns whose parts are translated
  // in turn (sizes inside a line).
  const MB = 1024 * 1024;
  it.each([
    ['осталось ~2 ч 15 мин', '2 h 15 min left'],
    [loadingLine({ id: 'engine', status: 'load', size: 200 * MB, done: 50 * MB, speed: 2 * MB, error: '', need: 0 }),
      '25% · 50.0 MB of 200 MB · 2.0 MB/s · ~2 min left'],
    [loadingLine({ id: 'engine', status: 'load', size: 3 * 1024 * MB, done: 512 * MB, speed: 700 * 1024, error: '', need: 0 }),
      '16% · 512 MB of 3.0 GB · 700 KB/s · ~63 min left'],
    ['Отправить код ещё раз через 42 с', 'Send the code again in 42 s'],
    ['Проверено сегодня в 09:05', 'Checked today at 09:05'],
    ['Не хватает места на диске — нужно ещё 1,5 ГБ', 'Not enough disk space — 1.5 GB more needed'],
    ['MP4 · 4K · 3840×2160 · 0:05 · 30 fps · 2 МБ', 'MP4 · 4K · 3840×2160 · 0:05 · 30 fps · 2 MB'],
    ['видео: 3 · картинок: 2 · 14 МБ', 'videos: 3 · pictures: 2 · 14 MB'],
    ['Нашлось папок: 1', 'Folders found: 1'],
    // a decimal comma is Russian: English has its point
    ['72,1 ГБ', '72.1 GB'],
    ['Сайт vimeo.com просит подождать — с этого компьютера было слишком много запросов. Попробуйте через час-другой или войдите на vimeo.com в Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi на этом компьютере и нажмите «Повторить»',
      'vimeo.com asks you to wait — this computer made too many requests. Try again in an hour or two, or sign in to vimeo.com in Firefox, Chrome, Chromium, Edge, Brave, Opera or Vivaldi on this computer and press “Retry”'],
    ['Приложим сами: версию 1.4.2, раздел, систему и почту аккаунта', 'Attached automatically: version 1.4.2, the section, the system and the account e-mail'],
    ['Папки · Музыка', 'Folders · Music'],
    ['Анализ звуков 3/10 · пауза', 'Analysing sounds 3/10 · paused'],
    ['Новая карточка: «Первый шаг»', 'A new card: “First step”'],
    ['Новые карточки: «Первый шаг», «Старожил»', 'New cards: “First step”, “Old-timer”'],
    ['Готовлю превью «Sunset» — 0%', 'Preparing the preview of “Sunset” — 0%'],
    ['Готовлю превью 3 из 12', 'Preparing previews: 3 of 12'],
    ['Готовлю превью: 2 файла, в среднем 45%', 'Preparing previews: 2 files, 45% on average'],
    ['Готовлю превью: 5 файлов, в среднем 7%', 'Preparing previews: 5 files, 7% on average'],
    ['Удалить подборку «Закат на море»?', 'Delete the collection “Закат на море”?'],
    ['/media/usb/Clips\nОтключены диски: /media/usb. Их футажи и превью сохранены.',
      '/media/usb/Clips\nDrives disconnected: /media/usb. Their footage and previews are kept.'],
    ['Кэш очищен: 14 МБ', 'Cache cleared: 14 MB'],
    ['Выбрано 3 из 12 · 2 МБ', '3 of 12 selected · 2 MB'],
    ['Из «Пляж» Studio берёт 3 из 12 — остальное ушло из Footage, файлы на диске на месте',
      'Studio takes 3 of 12 from “Пляж” — the rest left Footage, the files stay on the disk'],
    ['Каталог обновлён · 12 файлов', 'Catalogue updated · 12 files'],
    ['Добавлено: 5 звуков · в подборку «Bass» · уже были: 2', 'Added: 5 sounds · to the collection “Bass” · already there: 2'],
    ['Правку сохранил как LUT в «/home/a/LUT»: fix.cube', 'Saved the grade as a LUT to “/home/a/LUT”: fix.cube'],
    ['Тишина обрезана: 0,3 с в начале, 0,2 с в конце', 'Silence trimmed: 0.3 s at the start, 0.2 s at the end'],
    ['Обрезано 3 из 10 · убрано 1,5 с тишины · не прочитались: 2', 'Trimmed 3 of 10 · 1.5 s of silence removed · unreadable: 2'],
    ['Пресет «Glow» сохранён и уже в DaVinci', 'Preset “Glow” saved and already in DaVinci'],
  ])('the shipped dictionary: %s', (ru, en) => {
    expect(makeTranslator(EN).translate(ru)).toBe(en);
  });

  it('the update status line goes through the dictionary', () => {
    const now = new Date(2026, 10, 7, 12, 0).getTime();
    const ru = updStatusText({ state: 'idle', version: '', pct: null, downloading: false, last: new Date(2026, 10, 7, 9, 5).getTime() }, now);
    expect(makeTranslator(EN).translate(ru)).toBe('Checked today at 09:05');
  });
});
