import { describe, expect, it } from 'vitest';
import { minWindowSize, normalizeZoom, zoomForKey } from './zoom';
import { recordStep } from './shortcut';
import { addNotice, type Notice } from './notices_core';
import { compareVersions, releaseNotesFor, type ChangelogEntry } from './versions';
import { buildRenderNotice } from './render_notify';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';
import { plural, renderDuration, whenText, dayMonth } from './text';
import { feedbackTopic } from './feedback_core';
import { etaText, loadingLine, usageErrorCode } from './modules_core';
import { acceptItems, linkify } from './inbox_core';
import { quietInstallAllowed, readUpdPrefs } from './update_core';
import { isTelegramBotLink } from './render_notify';
import { loginErrorText } from './signin_core';

describe('zoom', () => {
  it.each([
    [1.47, 1.45], [1.48, 1.5], [2, 1.5], [0.5, 0.75], [0.77, 0.75], [1.0, 1], [1.125, 1.15], [NaN, 1],
  ])('normalize %s -> %s', (z, want) => expect(normalizeZoom(z)).toBe(want));

  const key = (key: string, code: string, ctrlKey = true) => ({ key, code, ctrlKey });
  it.each([
    [1, key('=', 'Equal'), 1.1],
    [1, key('+', 'Equal'), 1.1],
    [1, key('+', 'NumpadAdd'), 1.1],
    [1.5, key('=', 'Equal'), 1.5],
    [1, key('-', 'Minus'), 0.9],
    [0.8, key('-', 'NumpadSubtract'), 0.75],
    [1.3, key('0', 'Digit0'), 1],
    [1, key('=', 'Equal', false), null],
    [1, key('a', 'KeyA'), null],
  ])('at %s key %o -> %s', (z, e, want) => expect(zoomForKey(z, e)).toBe(want));

  it.each([
    [1, 1920, 1080, 1336, 829],
    [1.5, 1920, 1080, 1880, 1040],
    [0.75, 1280, 720, 1002, 622],
  ])('min size at %s on %sx%s', (z, w, h, ww, hh) => expect(minWindowSize(z, w, h)).toEqual({ width: ww, height: hh }));
});

describe('shortcut recording', () => {
  const press = (key: string, code: string, mods: string = '') => ({
    key, code, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'),
  });
  it.each([
    [press('q', 'KeyQ', 'a'), 'Alt+Q'],
    [press('Q', 'KeyQ', 'sac'), 'Ctrl+Alt+Shift+Q'],
    [press('й', 'KeyQ', 'c'), 'Ctrl+Q'],
    [press('!', 'Digit1', 's'), 'Shift+1'],
    [press('ArrowUp', 'ArrowUp', 'c'), 'Ctrl+Up'],
    [press('ArrowLeft', 'ArrowLeft', 'a'), 'Alt+Left'],
    [press('F5', 'F5'), 'F5'],
    [press(' ', 'Space', 'c'), 'Ctrl+SPACE'],
    [press('Enter', 'Enter', 'a'), 'Alt+ENTER'],
    [press('Tab', 'Tab', 'c'), 'Ctrl+TAB'],
  ])('%o -> %s', (e, want) => expect(recordStep(e)).toEqual({ kind: 'done', shortcut: want }));

  it.each([
    [press('Control', 'ControlLeft', 'c'), 'wait'],
    [press('Alt', 'AltLeft', 'a'), 'wait'],
    [press('Shift', 'ShiftRight', 's'), 'wait'],
    [press('Meta', 'MetaLeft'), 'wait'],
    [press('Escape', 'Escape', 'c'), 'cancel'],
  ])('%o is %s', (e, kind) => expect(recordStep(e).kind).toBe(kind));
});

describe('notices', () => {
  const n = (id: number, text: string): Notice => ({ id, type: 'info', text, action: null });
  it('same text replaces the shown one', () => {
    const { keep, removed } = addNotice([n(1, 'a'), n(2, 'b')], n(3, 'a'));
    expect(keep.map((x) => x.id)).toEqual([2, 3]);
    expect(removed.map((x) => x.id)).toEqual([1]);
  });
  it('never more than three', () => {
    let list: Notice[] = [];
    for (let i = 0; i < 6; i++) list = addNotice(list, n(i, `t${i}`)).keep;
    expect(list.map((x) => x.id)).toEqual([3, 4, 5]);
  });
});

describe('release notes', () => {
  const log: ChangelogEntry[] = [
    { v: '1.0.39', title: 'Мелочи', quiet: true },
    { v: '1.0.35', title: 'Новые шрифты' },
    { v: '1.0.31', title: 'Цвет' },
    { v: '1.0.30', title: 'Старое' },
    { v: '1.0.40', title: 'Будущее' },
  ];
  it.each([
    ['first start', null, '1.0.39', 'none', ''],
    ['same version', '1.0.39', '1.0.39', 'none', ''],
    ['newest loud entry between', '1.0.30', '1.0.39', 'window', '1.0.35'],
    ['only quiet entries', '1.0.35', '1.0.39', 'notice', '1.0.39'],
    ['numeric, not text order', '1.0.9', '1.0.31', 'window', '1.0.31'],
    ['newer than running is skipped', '1.0.39', '1.0.40', 'window', '1.0.40'],
  ])('%s', (_n, stored, running, kind, v) => {
    const d = releaseNotesFor(log, stored, running);
    expect(d.kind).toBe(kind);
    if (d.kind !== 'none') expect(d.entry.v).toBe(v);
  });
  it.each([
    ['1.0.10', '1.0.9', 1], ['1.0.9', '1.0.10', -1], ['1.0.39', '1.0.39.5', 0], ['2', '1.9.9', 1], ['1.0', '1.0.0', 0],
  ])('compare %s %s', (a, b, want) => expect(compareVersions(a, b)).toBe(want));
});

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
    [0, '1 с'], [999, '1 с'], [59999, '59 с'], [60000, '1 мин'], [61000, '1 мин 1 с'], [3600000, '1 ч'], [3660000, '1 ч 1 мин'], [7322000, '2 ч 2 мин'],
  ])('duration %s ms', (ms, want) => expect(renderDuration(ms)).toBe(want));
  it.each([
    ['https://t.me/CorvantaNotifyBot?start=abc', true],
    ['https://t.me/corvanta_bot', true],
    ['https://t.me/somechannel', false],
    ['http://t.me/corvanta_bot', false],
    ['https://evil.example/t.me/corvanta_bot', false],
    ['javascript:alert(1)', false],
  ])('bot link %s', (url, ok) => expect(isTelegramBotLink(url)).toBe(ok));
});

describe('texts', () => {
  it.each([
    [1, 'версия'], [2, 'версии'], [5, 'версий'], [11, 'версий'], [21, 'версия'], [22, 'версии'], [112, 'версий'], [0, 'версий'],
  ])('plural %s', (n, want) => expect(plural(n, ['версия', 'версии', 'версий'])).toBe(want));
  it('when', () => {
    const now = new Date(2026, 10, 7, 15, 0).getTime();
    expect(whenText(new Date(2026, 10, 7, 9, 5).getTime(), now)).toBe('сегодня в 09:05');
    expect(whenText(new Date(2026, 10, 6, 23, 59).getTime(), now)).toBe('вчера в 23:59');
    expect(whenText(new Date(2026, 9, 1, 12, 0).getTime(), now)).toBe('1 октября');
    expect(dayMonth('2026-03-08')).toBe('8 марта');
  });
  it.each([
    ['x'.repeat(80), 'Идея: ' + 'x'.repeat(80)],
    ['y'.repeat(81), 'Идея: ' + 'y'.repeat(79) + '…'],
    ['  первая строка\nвторая', 'Идея: первая строка'],
  ])('feedback topic %#', (text, want) => expect(feedbackTopic('idea', text)).toBe(want));
});

describe('modules', () => {
  it.each([[0.5, '5 с'], [5, '5 с'], [6, '10 с'], [59, '60 с'], [60, '1 мин'], [61, '2 мин'], [600, '10 мин']])('eta %s', (s, want) =>
    expect(etaText(s)).toBe(want));
  it('loading line', () => {
    expect(loadingLine({ id: 'engine', status: 'load', size: 200 * 1048576, done: 50 * 1048576, speed: 10 * 1048576, error: '', need: 0 }))
      .toBe('25% · 50,0 МБ из 200 МБ · 10,0 МБ/с · ещё ~15 с');
  });
  it.each([['net', 'net'], ['sha', 'sha'], ['Bad Thing', 'other'], ['', 'other'], ['a'.repeat(25), 'other']])('usage code %s', (c, w) =>
    expect(usageErrorCode(c)).toBe(w));
});

describe('inbox', () => {
  it('accepts each new numbered item once', () => {
    const seen = new Set<number>();
    const first = acceptItems([{ id: 1, text: 'a', at: 1 }, { id: '2', text: 'b' }, { id: 3, text: '  ' }, { id: 4, text: 'z'.repeat(2500) }], seen);
    expect(first.map((i) => i.id)).toEqual([1, 4]);
    expect(first[1].text.length).toBe(2000);
    expect(acceptItems([{ id: 1, text: 'a' }, { id: 5, text: 'c' }], seen).map((i) => i.id)).toEqual([5]);
  });
  it.each([
    ['Смотрите https://corvanta.studio/news.', [['Смотрите ', ''], ['https://corvanta.studio/news', 'https://corvanta.studio/news'], ['.', '']]],
    ['(www.corvanta.studio/a)!', [['(', ''], ['www.corvanta.studio/a', 'https://www.corvanta.studio/a'], [')!', '']]],
    ['https://evil.example/x корвант', [['https://evil.example/x корвант', '']]],
    ['https://corvanta.studio.evil.example/', [['https://corvanta.studio.evil.example/', '']]],
  ])('linkify %s', (text, want) => {
    expect(linkify(text).map((p) => [p.text, 'href' in p ? p.href : ''])).toEqual(want);
  });
});

describe('updates', () => {
  const base = { auto: true, available: true, fetched: true, idleMs: 16 * 60_000, idleLimitMs: 15 * 60_000, lastQuietFail: 0, busy: false, now: 10 * 3600_000 };
  it.each([
    ['all conditions', {}, true],
    ['auto off', { auto: false }, false],
    ['not fetched', { fetched: false }, false],
    ['active user', { idleMs: 60_000 }, false],
    ['busy', { busy: true }, false],
    ['recent quiet failure', { lastQuietFail: 9 * 3600_000 }, false],
  ])('%s', (_n, over, want) => expect(quietInstallAllowed({ ...base, ...over })).toBe(want));
  it.each([
    [null, { auto: true, last: 0 }],
    ['{bad', { auto: true, last: 0 }],
    ['{"auto":false,"last":5}', { auto: false, last: 5 }],
    ['{"auto":"no","last":"x"}', { auto: true, last: 0 }],
  ])('prefs %s', (raw, want) => expect(readUpdPrefs(raw)).toEqual(want));
});

describe('sign-in errors', () => {
  it.each([
    ['bad_pass|Неверный пароль', 'Неверный пароль', 'pass'],
    ['no_user|Пользователь не найден', 'Пользователь не найден', 'email'],
    ['x|Сервер занят', 'Сервер занят', null],
    ['timeout', 'Нет связи с сервером. Проверьте интернет и попробуйте снова.', null],
  ])('%s', (err, text, field) => expect(loginErrorText(err)).toEqual({ text, field }));
});
