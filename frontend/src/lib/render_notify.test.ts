import { describe, expect, it } from 'vitest';
import { buildRenderNotice, davinciStateText, isTelegramBotLink } from './render_notify';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';

describe('render notifications', () => {
  it.each([
    ['all cancelled sends nothing', { project: 'P', jobs: [{ st: 'Cancelled', file: 'a.mp4' }] }, null],
    ['one file', { project: 'P', jobs: [{ st: 'Complete', file: 'C:\\out\\cut.mp4', ms: 65000 }] }, ['Рендер готов', 'cut.mp4 · 1 мин 5 с']],
    ['several files', { project: 'P', jobs: [{ st: 'Complete', file: 'a', ms: 3600000 }, { st: 'Complete', file: 'b', ms: 120000 }] }, ['Рендер готов', '2 файла · 1 ч 2 мин']],
    ['no jobs listed', { project: 'Клип', jobs: [] }, ['Рендер готов', 'Клип']],
    ['no jobs and no project', { jobs: [] }, ['Рендер готов', 'DaVinci Resolve']],
    ['failure with more', { jobs: [{ st: 'Failed', dir: '/renders/final/', err: 'диск' }, { st: 'Failed', file: 'b' }, { st: 'Failed' }] }, ['Рендер остановился с ошибкой', 'final — диск и ещё 2']],
    ['failure wins over success', { jobs: [{ st: 'Complete', file: 'a' }, { st: 'Failed', err: 'x' }] }, ['Рендер остановился с ошибкой', 'Без имени — x']],
  ])('%s', (_n, payload, want) => {
    const r = buildRenderNotice(payload);
    if (want === null) expect(r).toBeNull();
    else expect([r!.title, r!.body]).toEqual(want);
  });
  // In English the fixed texts change and the names stay as they are.
  const en = makeTranslator(EN).translate;
  it.each([
    ['one file', { jobs: [{ st: 'Complete', file: 'Клип.mp4', ms: 65000 }] }, ['Render ready', 'Клип.mp4 · 1 min 5 s']],
    ['several files', { jobs: [{ st: 'Complete', file: 'a', ms: 3600000 }, { st: 'Complete', file: 'b', ms: 120000 }] }, ['Render ready', '2 files · 1 h 2 min']],
    ['failure with more', { jobs: [{ st: 'Failed', dir: '/renders/Финал/' }, { st: 'Failed', file: 'b' }, { st: 'Failed' }] }, ['The render stopped with an error', 'Финал — error and 2 more']],
    ['unnamed failure', { jobs: [{ st: 'Failed', err: 'диск переполнен' }] }, ['The render stopped with an error', 'Untitled — диск переполнен']],
  ])('in English: %s', (_n, payload, want) => {
    const r = buildRenderNotice(payload, en)!;
    expect([r.title, r.body]).toEqual(want);
  });
  it.each([
    ['https://t.me/CorvantaNotifyBot?start=abc', true],
    ['https://t.me/corvanta_bot', true],
    ['https://t.me/somechannel', false],
    ['http://t.me/corvanta_bot', false],
    ['https://evil.example/t.me/corvanta_bot', false],
    ['javascript:alert(1)', false],
  ])('bot link %s', (url, ok) => expect(isTelegramBotLink(url)).toBe(ok));
});

describe('the watch line', () => {
  it.each([
    ['watch off', null, 'Выключено'],
    ['switched off', { state: 'off', on: false }, 'Выключено'],
    // A fresh start: the switch is on and the watch has not looked yet.
    ['on, nothing seen yet', { state: 'off', on: true }, 'Проверяем DaVinci…'],
    ['on, DaVinci closed', { state: 'closed', on: true }, 'DaVinci не запущен — заметим рендер, когда откроете'],
    ['rendering', { state: 'ok', rendering: true, project: 'P', on: true }, 'Идёт рендер «P»…'],
  ])('%s', (_n, s, want) => expect(davinciStateText(s)).toBe(want));
});
