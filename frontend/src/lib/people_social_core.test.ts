import { describe, expect, it } from 'vitest';
import {
  aboutBody, attachmentBody, attachmentOf, mergeFeed, meOf, messageOf, modeAfterSwitchOn, olderBefore, pollOf, pollView, profileOf,
  reacted, reactionSet, statusBody, statusText, surveyBody, topOf, voted, votesLabel, type Message,
} from './people_social_core';

const msg = (id: number, extra: Partial<Message> = {}): Message => ({
  id, from: 2, nick: 'Мира', text: `m${id}`, t: 0, att: null, re: {}, myRe: '', poll: null, ...extra,
});

describe('chat messages', () => {
  it('reads attachments of each kind and refuses the rest', () => {
    const cases: [unknown, unknown][] = [
      [{ k: 'sfx', f: 'whoosh_01.wav', t: 'Свист' }, { k: 'sfx', f: 'whoosh_01.wav', u: '', t: 'Свист', d: '' }],
      [{ k: 'music', f: 'calm_piano.wav' }, { k: 'music', f: 'calm_piano.wav', u: '', t: 'calm_piano', d: '' }],
      [{ k: 'track', u: 'http://x/t.mp3', t: 'Мой', d: '12.00' }, { k: 'track', f: '', u: 'http://x/t.mp3', t: 'Мой', d: '12.00' }],
      // A cloud name with a folder part, or a track that is no web address.
      [{ k: 'sfx', f: '../../etc/passwd.wav' }, null],
      [{ k: 'music', f: 'sub/dir.wav' }, null],
      [{ k: 'track', u: 'file:///home/me/a.mp3' }, null],
      [{ k: 'video', f: 'a.mp4' }, null],
      ['whoosh_01.wav', null],
    ];
    for (const [v, want] of cases) expect(attachmentOf(v), JSON.stringify(v)).toEqual(want);
    expect(attachmentBody(attachmentOf({ k: 'sfx', f: 'a.wav', t: 'A' })!)).toEqual({ k: 'sfx', f: 'a.wav', t: 'A' });
    expect(attachmentBody(attachmentOf({ k: 'track', u: 'https://x/t.mp3', t: 'T' })!)).toEqual({ k: 'track', u: 'https://x/t.mp3', t: 'T' });
  });

  it('merges polls into the kept feed by id, dropping deleted messages', () => {
    const kept = [msg(1), msg(2), msg(3)];
    const merged = mergeFeed(kept, [
      { id: 2, gone: true },
      { id: 3, from: 2, text: 'edited', re: { '❤': 2, '🔥': 0, x: 'y' } },
      { id: 5, from: 3, text: 'new' },
      { id: 4, from: 4, text: 'between' },
      { text: 'no id' },
      null,
    ]);
    expect(merged.map((m) => [m.id, m.text])).toEqual([[1, 'm1'], [3, 'edited'], [4, 'between'], [5, 'new']]);
    expect(merged[1].re).toEqual({ '❤': 2 });
    expect(mergeFeed(kept, 'nope')).toEqual(kept);
    // Only the newest stay.
    expect(mergeFeed([], Array.from({ length: 10 }, (_, i) => ({ id: i + 1 })), 3).map((m) => m.id)).toEqual([8, 9, 10]);
    expect(olderBefore(merged)).toBe(1);
    expect(olderBefore([])).toBeNull();
    expect(messageOf({ id: 7, gone: 1 })).toEqual({ id: 7, gone: true });
  });
});

describe('polls and quizzes', () => {
  it('reads polls leniently', () => {
    expect(pollOf({ q: 'Q', o: ['a', 'b'], n: [1], my: 5 })).toEqual({ q: 'Q', o: ['a', 'b'], n: [1, 0], my: -1, quiz: false, right: -1 });
    expect(pollOf({ q: 'Q', o: ['a', 'b', 'c'], n: [1, -3, 2.5], my: 1, quiz: true, right: 2 }))
      .toEqual({ q: 'Q', o: ['a', 'b', 'c'], n: [1, 0, 0], my: 1, quiz: true, right: 2 });
    expect(pollOf({ q: 'Q', o: ['only'] })).toBeNull();
    expect(pollOf({ q: 'Q' })).toBeNull();
  });

  it('shows whole percents that add up to 100, after an answer or to the author', () => {
    const cases: [number[], number[]][] = [
      [[1, 1, 1], [34, 33, 33]],
      [[3, 5, 1], [33, 56, 11]],
      [[2, 0], [100, 0]],
      [[0, 0], [0, 0]],
      [[1, 2, 3, 4, 5, 6, 7], [4, 7, 11, 14, 18, 21, 25]],
    ];
    for (const [n, pct] of cases) {
      const v = pollView({ q: '', o: n.map(String), n, my: -1, quiz: false, right: -1 }, false);
      expect(v.pct, n.join()).toEqual(pct);
      if (v.total) expect(v.pct.reduce((s, x) => s + x, 0)).toBe(100);
    }
    const p = { q: '', o: ['a', 'b'], n: [0, 0], my: -1, quiz: false, right: -1 };
    expect(pollView(p, false).shown).toBe(false);
    expect(pollView(p, true).shown).toBe(true);
    expect(pollView(voted(p, 1), false)).toEqual({ total: 1, pct: [0, 100], shown: true });
    // A second answer, or one out of range, changes nothing.
    expect(voted(voted(p, 1), 0).n).toEqual([0, 1]);
    expect(voted(p, 2)).toBe(p);
  });

  it('checks the composer before sending and sends trimmed options', () => {
    const cases: [string, string[], unknown][] = [
      ['', ['a', 'b'], { error: 'q_empty' }],
      ['Q', ['a', '  ', ''], { error: 'o_few' }],
      ['Q', ['Монтаж', 'МОНТАЖ '], { error: 'o_same' }],
      ['Q', ['Yes', 'yes'], { error: 'o_same' }],
      [' Чем режем? ', [' Da ', '', 'Net'], { body: { a: 'survey', q: 'Чем режем?', o: ['Da', 'Net'] } }],
    ];
    for (const [q, o, want] of cases) expect(surveyBody(q, o), `${q} ${o}`).toEqual(want);
  });

  it('counts votes in Russian', () => {
    const cases: [number, string][] = [[0, '0 голосов'], [1, '1 голос'], [3, '3 голоса'], [11, '11 голосов'], [14, '14 голосов'], [21, '21 голос'], [22, '22 голоса'], [112, '112 голосов']];
    for (const [n, want] of cases) expect(votesLabel(n)).toBe(want);
  });
});

describe('reactions', () => {
  it('sets, replaces and clears the user reaction', () => {
    const cases: [Record<string, number>, string, string, Record<string, number>, string][] = [
      [{}, '', '❤', { '❤': 1 }, '❤'],
      [{ '❤': 3 }, '', '❤', { '❤': 4 }, '❤'],
      // The same again takes it back.
      [{ '❤': 1 }, '❤', '❤', {}, ''],
      [{ '❤': 2 }, '❤', '❤', { '❤': 1 }, ''],
      // Another one replaces it.
      [{ '❤': 1, '🔥': 1 }, '❤', '🔥', { '🔥': 2 }, '🔥'],
    ];
    for (const [re, myRe, e, wantRe, wantMy] of cases) expect(reacted(msg(1, { re, myRe }), e)).toEqual({ re: wantRe, myRe: wantMy });
  });
});

describe('animated reactions', () => {
  it('offers the pack\'s animated emoji first, each once, then the plain ones', () => {
    const pack = {
      name: 'CvDemo', items: [
        { id: 'a1', k: 'tgs', e: '😀' }, { id: 'a2', k: 'tgs', e: '😀' }, { id: 'p1', k: 'webp', e: '🔴' },
        { id: 'a3', k: 'tgs', e: '❤' }, { id: 'a4', k: 'tgs', e: '' }, { k: 'tgs', e: '🎬' },
      ],
    };
    expect(reactionSet(pack)).toEqual([
      { e: '😀', id: 'a1' }, { e: '❤', id: 'a3' }, { e: '🔥', id: '' }, { e: '😂', id: '' }, { e: '👍', id: '' }, { e: '😮', id: '' },
    ]);
    expect(reactionSet(pack, 1)).toEqual([{ e: '😀', id: 'a1' }]);
    // No pack, or one that is not a pack: the plain reactions.
    for (const v of [null, { name: '../x', items: [{ id: 'a', k: 'tgs', e: '😀' }] }, 'CvDemo'])
      expect(reactionSet(v).map((r) => r.id).join(''), JSON.stringify(v)).toBe('');
  });
});

describe('the user and profiles', () => {
  it('takes only a true moderator flag', () => {
    const cases: [unknown, boolean | null][] = [
      [{ id: 1, mod: true }, true],
      [{ id: 1, mod: 1 }, false],
      [{ id: 1, mod: 'yes' }, false],
      [{ id: 1 }, false],
      [{ mod: true }, null],
    ];
    for (const [v, want] of cases) expect(meOf(v)?.mod ?? null, JSON.stringify(v)).toBe(want);
    expect(meOf({ id: 1, mode: 2, dnd: 900, stats_hidden: 1, status: { e: '☕', p: 'break', until: 100 } }))
      .toEqual({ id: 1, nick: '', mod: false, mode: 2, dnd: 900, statsHidden: true, status: { e: '☕', p: 'break', t: '', until: 100 } });
  });

  it('builds status bodies and shows only a running status', () => {
    expect(statusBody({ p: 'break' }, 60)).toEqual({ a: 'status', e: '☕', minutes: 60, p: 'break' });
    expect(statusBody({ t: '  Режу свадьбу ', e: '💍' }, 240)).toEqual({ a: 'status', e: '💍', minutes: 240, t: 'Режу свадьбу' });
    expect(statusBody({ p: 'nope' }, 60)).toBeNull();
    expect(statusBody({ t: '   ' }, 60)).toBeNull();
    expect(statusBody({}, 0)).toEqual({ a: 'status', e: '', minutes: 0, t: '' });
    expect(statusText({ e: '☕', p: 'break', t: '', until: 200 }, 100)).toBe('☕ На перерыве');
    expect(statusText({ e: '', p: '', t: 'Своё', until: 200 }, 100)).toBe('Своё');
    expect(statusText({ e: '☕', p: 'break', t: '', until: 100 }, 100)).toBe('');
  });

  it('reads profiles and builds the about body', () => {
    const p = profileOf({
      id: 2, about: { bio: 'Клипы', work: 'Кадр', hire: 1, tg: '@mira' }, stats: { drag: 140, bad: 'x' },
      shelf: [{ k: 'sfx', f: 'a.wav', t: 'A' }, { k: 'track', u: 'http://x/t.mp3' }, { k: 'music', f: '../b.wav' }],
    });
    expect(p).toEqual({ id: 2, about: { bio: 'Клипы', work: 'Кадр', hire: true, tg: '@mira' }, stats: { drag: 140 }, shelf: [{ k: 'sfx', f: 'a.wav', t: 'A' }], muted: false });
    expect(profileOf({ id: 3 })?.stats).toBeNull();
    const cases: [string, string][] = [['mira', '@mira'], ['@@mira ', '@mira'], ['  ', '']];
    for (const [tg, want] of cases) expect(aboutBody({ bio: ' b ', work: '', hire: false, tg }).tg).toBe(want);
    expect(aboutBody({ bio: ' b ', work: ' w', hire: true, tg: '' })).toEqual({ a: 'about', bio: 'b', work: 'w', hire: 1, tg: '' });
    expect(topOf([{ id: 2, nick: 'Мира', v: 40 }, { v: 3 }, { id: 3 }])).toEqual([{ id: 2, nick: 'Мира', v: 40 }, { id: 3, nick: 'Кто-то', v: 0 }]);
  });

  it('shows the user again as before when the column is switched on', () => {
    const cases: [string | null, 1 | 2 | null][] = [['1', 1], ['2', 2], [null, 1], ['3', null], ['x', null]];
    for (const [stored, want] of cases) expect(modeAfterSwitchOn(stored), String(stored)).toBe(want);
  });
});
