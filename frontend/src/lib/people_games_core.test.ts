import { describe, expect, it } from 'vitest';
import {
  ACHIEVEMENTS, achOf, boardOf, framesDone, framesPick, framesRight, framesStart, freshHits, gameErrorText, gamePicture,
  gamesNew, hitText, hostClips, hostExt, hostLineOf, hostPlayable, hostRequests, incomingOf, memoDone, memoFlip, memoStart,
  resultLine, resultOf, snowLevel, snowOn, tryOf, type Memo,
} from './people_games_core';

function flips(deck: number[], positions: number[]): Memo | null {
  let m: Memo | null = memoStart(deck);
  for (const p of positions) {
    if (!m) return null;
    m = memoFlip(m, p);
  }
  return m;
}

describe('daily games', () => {
  it('reads the day board and leaves out what it cannot show', () => {
    const board = boardOf({
      day: '2026-12-16',
      games: [
        { g: 'memo', done: true, score: 80, place: 2, players: 7, top: [{ nick: 'Мира', score: 100 }, { nick: '', score: 5 }, { nick: 'Лев' }] },
        { g: 'chess', done: false },
        { g: 'frames', done: 'yes', score: '40' },
        { g: 'memo', done: false },
      ],
    });
    expect(board).toEqual({
      day: '2026-12-16',
      games: [
        { g: 'memo', done: true, score: 80, place: 2, players: 7, top: [{ nick: 'Мира', score: 100 }] },
        { g: 'frames', done: false, score: null, place: null, players: 0, top: [] },
      ],
    });
    for (const bad of [null, [], { games: [] }, { day: '2026-12-16' }, { day: 5, games: [] }]) expect(boardOf(bad)).toBeNull();
  });

  it('marks the games new for a day not seen that still has a game to play', () => {
    const board = (done: boolean[]) => boardOf({ day: 'd2', games: done.map((d, i) => ({ g: i ? 'frames' : 'memo', done: d })) });
    const cases: [ReturnType<typeof boardOf>, string | null, boolean][] = [
      [board([false, false]), null, true],
      [board([true, false]), 'd1', true],
      [board([false, false]), 'd2', false],
      [board([true, true]), 'd1', false],
      [null, null, false],
    ];
    for (const [b, seen, want] of cases) expect(gamesNew(b, seen), `${seen} ${JSON.stringify(b)}`).toBe(want);
  });

  it('plays only a round it was dealt whole', () => {
    const cases: [unknown, 'memo' | 'frames', boolean][] = [
      [{ tid: 't1', deck: [3, 7, 7, 3] }, 'memo', true],
      [{ tid: 9, deck: [20, 1, 1, 20] }, 'memo', true],
      [{ tid: 't1', deck: [3, 7, 7] }, 'memo', false], // a picture without its pair
      [{ tid: 't1', deck: [3, 3, 3, 3] }, 'memo', false],
      [{ tid: 't1', deck: [21, 21] }, 'memo', false], // no such picture
      [{ tid: 't1', deck: [5, 2, 9] }, 'frames', true],
      [{ tid: 't1', deck: [5, 5, 9] }, 'frames', false],
      [{ tid: 't1', deck: [11, 2] }, 'frames', false],
      [{ tid: 't1', deck: [1.5, 2] }, 'frames', false],
      [{ tid: '', deck: [1, 2] }, 'frames', false],
      [{ deck: [1, 2] }, 'frames', false],
      [{ tid: 't1', deck: [2] }, 'frames', false],
      [null, 'memo', false],
    ];
    for (const [reply, g, playable] of cases) expect(tryOf(reply, g) !== null, JSON.stringify(reply)).toBe(playable);
    expect(tryOf({ tid: 9, deck: [1, 2] }, 'frames')).toEqual({ tid: '9', g: 'frames', deck: [1, 2] });
  });

  it('names the numbered pictures of each game', () => {
    expect(gamePicture('memo', 20)).toBe('/assets/games/memo/20.webp');
    expect(gamePicture('frames', 1)).toBe('/assets/games/frames/1.webp');
    expect(gamePicture('frames', 11)).toBe('');
    expect(gamePicture('memo', 0)).toBe('');
  });
});

describe('pairs', () => {
  const deck = [4, 9, 4, 9];

  it('counts a move per two cards and keeps a found pair open', () => {
    const m = flips(deck, [0, 1, 0, 2, 1, 3]);
    expect(m?.moves).toBe(3);
    expect(m?.matched).toEqual([true, true, true, true]);
    expect(m && memoDone(m)).toBe(true);
    expect(m?.flips).toEqual([0, 1, 0, 2, 1, 3]);
  });

  it('leaves a wrong pair up until the next turn closes it', () => {
    const wrong = flips(deck, [0, 1]);
    expect(wrong?.open).toEqual([0, 1]);
    expect(wrong && memoDone(wrong)).toBe(false);
    expect(flips(deck, [0, 1, 3])?.open).toEqual([3]);
  });

  it('refuses turns that cannot be made', () => {
    const cases: [string, number[]][] = [
      ['the same card twice', [0, 0]],
      ['a matched card', [0, 2, 0]],
      ['no such card', [4]],
      ['not a position', [0.5]],
    ];
    for (const [why, positions] of cases) expect(flips(deck, positions), why).toBeNull();
    // A card of a wrong pair may be turned again once the next turn closed them.
    expect(flips(deck, [0, 1, 1])?.open).toEqual([1]);
  });
});

describe('storyboard', () => {
  it('puts frames on the strip in order and takes a placed one back off', () => {
    let f = framesStart([7, 2, 5]);
    f = framesPick(f, 1);
    f = framesPick(f, 0);
    expect(f.order).toEqual([1, 0]);
    f = framesPick(f, 1);
    expect(f.order).toEqual([0]);
    expect(framesPick(f, 3)).toBe(f);
    expect(framesDone(f)).toBe(false);
  });

  it('counts the frames that stand where they belong', () => {
    const cases: [number[], number[], number][] = [
      [[7, 2, 5], [1, 2, 0], 3],
      [[7, 2, 5], [0, 2, 1], 1],
      [[7, 2, 5], [0, 1, 2], 0],
      [[7, 2, 5], [1], 1],
    ];
    for (const [deck, order, right] of cases) expect(framesRight({ deck, order }), JSON.stringify(order)).toBe(right);
  });
});

describe('results', () => {
  it('reads the judged result and words it', () => {
    expect(resultOf({ ok: true, score: 90, place: 1, players: 4, best: 90 })).toEqual({ score: 90, place: 1, players: 4, best: 90 });
    expect(resultOf({ ok: true })).toBeNull();
    const cases: [number, number | null, number, string][] = [
      [1, null, 0, '1 очко'],
      [3, 2, 0, '3 очка · 2-е место'],
      [11, 1, 5, '11 очков · 1-е место из 5'],
      [22, 3, 21, '22 очка · 3-е место из 21'],
      [100, 4, 4, '100 очков · 4-е место из 4'],
    ];
    for (const [score, place, players, text] of cases) expect(resultLine({ score, place, players })).toBe(text);
    expect(resultLine({ score: null, place: 1, players: 2 })).toBe('');
  });

  it('has texts for the games refusals and the column codes', () => {
    expect(gameErrorText('played')).toBe('Сегодня уже сыграно — новая игра завтра.');
    expect(gameErrorText('login')).toBe('Войдите в аккаунт, чтобы играть.');
    expect(gameErrorText('net')).toBe('Нет связи с сервером.');
    expect(gameErrorText('whatever')).toBe('Не получилось.');
  });
});

describe('achievement cards', () => {
  it('has 32 numbered cards', () => {
    expect(ACHIEVEMENTS.map((a) => a.n)).toEqual(Array.from({ length: 32 }, (_, i) => i + 1));
  });

  it('keeps known cards once each, in card order', () => {
    expect(achOf([5, 1, 5, 32, 0, 33, 2.5, '3', null])).toEqual([1, 5, 32]);
    expect(achOf('1,2')).toEqual([]);
  });
});

describe('snowballs', () => {
  it('errors of a throw have their texts', () => {
    const cases: [string, string][] = [
      ['gone', 'Он уже вышел из Studio.'],
      ['self', 'Это ты.'],
      ['dnd', 'Он просит не беспокоить.'],
      ['pair', 'В него пока хватит — попробуйте через час.'],
      ['full', 'Его и так завалило.'],
      ['limit', 'На сегодня хватит.'],
    ];
    for (const [code, text] of cases) expect(gameErrorText(code)).toBe(text);
  });

  it('shows each hit once, however many polls repeat it', () => {
    const seen = new Set<number>();
    const first = incomingOf([{ id: 1, from: 2, nick: 'Мира' }, { id: 2, from: 3, nick: 'Лев' }, { from: 4 }, 'x']);
    expect(freshHits(seen, first).map((x) => x.id)).toEqual([1, 2]);
    expect(freshHits(seen, incomingOf([{ id: 2, from: 3 }, { id: 3, from: 2, nick: 'Мира' }])).map((x) => x.id)).toEqual([3]);
    expect(freshHits(seen, first)).toEqual([]);
  });

  it('words one hit or several', () => {
    expect(hitText([{ id: 1, from: 2, nick: 'Мира' }])).toBe('Вам прилетел снежок от Мира!');
    expect(hitText([{ id: 1, from: 2, nick: 'Мира' }, { id: 2, from: 2, nick: 'Мира' }, { id: 3, from: 3, nick: '' }]))
      .toBe('Вам прилетело 3 снежка: Мира, Кто-то');
    expect(hitText([])).toBe('');
  });

  it('snows a person in by how many snowballs they carry', () => {
    const cases: [unknown, number][] = [[undefined, 0], [0, 0], [-1, 0], [1, 1], [2, 2], [4, 2], [5, 3], [40, 3], ['5', 0]];
    for (const [n, level] of cases) expect(snowLevel(n), String(n)).toBe(level);
  });
});

describe('snow over the window', () => {
  it('is on only when the stored value says so', () => {
    const cases: [string | null, boolean][] = [[null, false], ['true', true], ['1', true], ['false', false], ['0', false], ['"true"', false], ['{', false]];
    for (const [stored, on] of cases) expect(snowOn(stored), String(stored)).toBe(on);
  });
});

describe('presenter', () => {
  it('greets with one of the five waves, then its line', () => {
    const cases: [number, string[]][] = [[0, ['w1', '1']], [0.39, ['w2', '1']], [0.99, ['w5', '1']], [1, ['w5', '1']]];
    for (const [rand, clips] of cases) expect(hostClips('hello', rand)).toEqual(clips);
    expect(hostClips('hit', 0.5)).toEqual(['7']);
    expect(hostLineOf(['w3', '1'])).toBe('Привет! Игры дня уже ждут.');
    expect(hostLineOf(['w3'])).toBe('');
  });

  it('asks for the moment first and for every other clip once after', () => {
    const [first, rest] = hostRequests(['w2', '1']);
    expect(first).toEqual(['w2', '1']);
    expect(rest).not.toContain('w2');
    expect(rest).not.toContain('1');
    expect([...first, ...rest].sort()).toEqual(['1', '2', '3', '4', '5', '6', '7', 'w1', 'w2', 'w3', 'w4', 'w5']);
    for (const name of rest) expect(name).toMatch(/^[a-z0-9]{1,4}$/);
  });

  it('plays what lies on disk, in the moment order', () => {
    expect(hostPlayable(['w2', '1'], { 1: '/d/1.webm', w2: '/d/w2.webm' })).toEqual(['w2', '1']);
    expect(hostPlayable(['w2', '1'], { 1: '/d/1.webm' })).toEqual(['1']);
    expect(hostPlayable(['w2'], {})).toEqual([]);
    expect(hostExt(true)).toBe('webm');
    expect(hostExt(false)).toBe('mov');
  });
});
