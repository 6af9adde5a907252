import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { makeTranslator, hasCyrillic } from './i18n_core';
import { EN } from './dict_en';
import type { LdItem } from '../commands/linkdl';
import {
  LINK_ERRORS, clipboardOffer, clock, counts, cleanName, dragIsStale, itemErrorText, linkFailure, looksLikeLink,
  ItemEvents, probeFailUsage, progressLine, progressParts, pushSeen, segmentLabel, startOpts, startUsage, storyboardFrame, upsertItem,
} from './linkdl_core';

function item(over: Partial<LdItem>): LdItem {
  return {
    id: 'a', key: 'k', url: 'https://v.example/1', site: 'S', title: 'T', channel: '', thumb: '', duration: 0, quality: 0,
    label: '', audio_only: false, from: null, to: null, state: 'queued', stage: '', pct: 0, speed: 0, eta: 0, got: 0,
    total: 0, path: '', size: 0, err: '', err_text: '', at: 0, done_at: 0, why: '', name: '', ...over,
  };
}

describe('link failures', () => {
  it.each([
    ['{"err":"geo","err_text":"","why":""}', 'geo', LINK_ERRORS.geo],
    ['{"err":"unknown","err_text":"Конец отрезка должен быть позже начала"}', 'unknown', 'Конец отрезка должен быть позже начала'],
    ['geo', 'geo', LINK_ERRORS.geo],
    // A browser's cookies the downloader cannot read: never the sign-in words.
    ['cookies', 'cookies', LINK_ERRORS.cookies],
    ['network: сайт молчит', 'network', 'сайт молчит'],
    ['disk|нет места на D:', 'disk', 'нет места на D:'],
    ['no_item', 'no_item', LINK_ERRORS.unknown],
    ['что-то странное', 'unknown', LINK_ERRORS.unknown],
    ['{broken', 'unknown', LINK_ERRORS.unknown],
  ])('%s', (raw, kind, text) => {
    expect(linkFailure(raw)).toMatchObject({ kind, text });
  });
  it('keeps the tool reason for the usage event', () => {
    const f = linkFailure('{"err":"unknown","err_text":"","why":"HTTP Error 500"}');
    expect(probeFailUsage(f, 'YouTube')).toBe('unknown:YouTube:HTTP Error 500');
    expect(probeFailUsage(linkFailure('geo'), 'VK')).toBe('geo:VK');
  });
  it('an item shows its own text first', () => {
    expect(itemErrorText({ err: 'geo', err_text: '' })).toBe(LINK_ERRORS.geo);
    expect(itemErrorText({ err: 'slow', err_text: 'Сайт тормозит' })).toBe('Сайт тормозит');
    expect(itemErrorText({ err: 'нечто', err_text: '' })).toBe(LINK_ERRORS.unknown);
  });
});

describe('links and the clipboard', () => {
  it.each([
    ['https://www.youtube.com/watch?v=x', true], ['youtu.be/abc', true], ['http://127.0.0.1:8080/clip.mpd', true],
    ['просто текст', false], ['file:///etc/passwd', false], ['javascript:alert(1)', false], ['', false], ['a b.com', false],
  ])('%s', (text, ok) => expect(looksLikeLink(text)).toBe(ok));
  it('offers a link once, and never one already in the list', () => {
    const items = [item({ url: 'https://v.example/1' })];
    expect(clipboardOffer(' https://v.example/2 ', items, [])).toBe('https://v.example/2');
    expect(clipboardOffer('https://v.example/1', items, [])).toBeNull();
    expect(clipboardOffer('https://v.example/2', items, ['https://v.example/2'])).toBeNull();
    let seen: string[] = [];
    for (let i = 0; i < 45; i++) seen = pushSeen(seen, `https://v.example/${i}`);
    expect(seen).toHaveLength(40);
    expect(seen[0]).toBe('https://v.example/5');
    expect(pushSeen(seen, 'https://v.example/5').at(-1)).toBe('https://v.example/5');
  });
});

describe('the list', () => {
  it('counts and merges items', () => {
    let list = [item({ id: 'a', state: 'done' }), item({ id: 'b', audio_only: true, state: 'error' })];
    expect(counts(list)).toEqual({ all: 2, video: 1, audio: 1, failed: 1 });
    list = upsertItem(list, item({ id: 'c' }));
    expect(list.map((i) => i.id)).toEqual(['c', 'a', 'b']);
    list = upsertItem(list, item({ id: 'b', state: 'canceled' }));
    expect(list.map((i) => i.id)).toEqual(['c', 'a', 'b']);
    expect(list[2].state).toBe('canceled');
  });
  it('keeps an event that came in before the command answered', () => {
    const events = new ItemEvents();
    events.note('x');
    const sent = events.mark();
    expect(events.newerThan('a', sent)).toBe(false);
    expect(events.newerThan('x', sent)).toBe(false);  // before the command: the reply is newer
    events.note('a');
    expect(events.newerThan('a', sent)).toBe(true);
  });
  it('shows progress', () => {
    expect(progressLine(item({ state: 'download', stage: 'Скачиваю', pct: 0.456, speed: 2_500_000, eta: 65 }))).toBe('Скачиваю · 46% · 3 МБ/с · ещё 1:05');
    expect(progressLine(item({ state: 'queued', stage: 'В очереди' }))).toBe('В очереди');
    expect(clock(3725)).toBe('1:02:05');
  });
});

describe('starting', () => {
  it('builds the options', () => {
    expect(startOpts({ height: 720, audioOnly: false, range: null, name: '  ' }, 'Клип')).toEqual({ quality: 720, audio_only: false, from: null, to: null, name: 'Клип' });
    expect(startOpts({ height: 720, audioOnly: true, range: [2.5, 7.5], name: '../a:b?' }, 'Клип')).toEqual({ quality: 0, audio_only: true, from: 2.5, to: 7.5, name: 'a b' });
    expect(startUsage({ height: 720, audioOnly: false, range: [1, 2], name: '' }, '720p')).toBe('720p cut');
    expect(startUsage({ height: 0, audioOnly: true, range: null, name: '' }, '')).toBe('audio');
  });
  it('cleans a typed name', () => {
    expect(cleanName('..\\..\\Мой: клип*  ')).toBe('Мой клип');
    expect(cleanName('a\u0001b')).toBe('a b');
  });
});

describe('storyboards and drags', () => {
  const board = { sheets: ['a', 'b'], cols: 5, rows: 5, fw: 80, fh: 45, n: 40, interval: 2 };
  it('finds the frame of a time', () => {
    expect(storyboardFrame(board, 0)).toEqual({ sheet: 0, col: 0, row: 0 });
    expect(storyboardFrame(board, 13)).toEqual({ sheet: 0, col: 1, row: 1 });
    expect(storyboardFrame(board, 52)).toEqual({ sheet: 1, col: 1, row: 0 });
    expect(storyboardFrame(board, 1e9)).toEqual({ sheet: 1, col: 4, row: 2 });
    expect(storyboardFrame({ ...board, sheets: [] }, 3)).toBeNull();
  });
  it('prepares a drag again after 9 s', () => {
    expect(dragIsStale(0, 9000)).toBe(false);
    expect(dragIsStale(0, 9001)).toBe(true);
  });
});

describe('a cut\'s label', () => {
  // The file of a cut is named with the start down and the end up to whole seconds.
  it.each([
    [2.5, 7.5, '0:02–0:08'],
    [0, 5, '0:00–0:05'],
    [59.9, 60.1, '0:59–1:01'],
    [3599.5, 3600, '59:59–1:00:00'],
  ])('%s–%s reads %s', (from, to, label) => {
    expect(segmentLabel(from, to)).toBe(label);
  });
});

// The back end's own texts (an item's err_text, a reply's, a stage) as the
// page shows them in English: whole sentences from the dictionary, no Russian left.
describe('the downloader\'s texts in English', () => {
  const tr = makeTranslator(EN);
  // Every Cyrillic string literal of a C++ source, adjacent literals joined.
  const literals = (file: string): string[] => {
    const text = readFileSync(resolve(__dirname, '../../..', file), 'utf8');
    const out: string[] = [];
    for (const run of text.matchAll(/"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*/g)) {
      const joined = [...run[0].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((m) => m[1]).join('');
      if (hasCyrillic(joined)) out.push(joined);
    }
    return out;
  };
  const whole = (ru: string) => !/^\s|\s$/.test(ru);  // a piece with a part put in between is not a text
  const texts = [
    ...literals('linkdl/errors.cpp').filter(whole),
    ...literals('linkdl/progress.h'),
    // the stages and figures of a running item's line
    ...literals('linkdl/plan.cpp').filter((t) => /^[А-Я][а-я]+[юу] /.test(t)),
    ...['Скачиваю', 'Разбираю ссылку', 'Готовлю загрузчик', 'Проверяю файл'],
    ...progressParts(item({ state: 'download', stage: 'Скачиваю', pct: 0.456, speed: 2_500_000, eta: 3725 })).filter(hasCyrillic),
    ...progressParts(item({ state: 'download', stage: 'Скачиваю', pct: 0.456, speed: 25_000, eta: 65 })).filter(hasCyrillic),
    ...Object.values(LINK_ERRORS),
    'Не получается записать в папку /home/u/Видео: Permission denied — выберите другую папку загрузок или дайте на неё права',
    'Свой загрузчик не скачался: архив больше 536870912 байт',
  ];
  it('finds the texts', () => {
    expect(texts.length).toBeGreaterThan(30);
  });
  it.each(texts)('%s', (ru) => {
    const en = tr.lookup(ru);
    expect(en).not.toBeNull();
    // A part that varies (a path, the system's reason) may stay as it came.
    expect(hasCyrillic((en ?? '').replace(/\/home\/u\/Видео|архив больше \d+ байт/g, ''))).toBe(false);
  });
});
