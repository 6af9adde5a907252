import { describe, expect, it } from 'vitest';
import { clock, jobFraction, moodLabel, musicError, musicErrorText, ownTracks, stepLabel, trackTitle } from './music_core';

describe('music errors', () => {
  it('maps codes, details and unknowns to texts', () => {
    expect(musicError('no_server')).toEqual({ title: 'Подбор музыки ещё не включён на сервере', hint: '' });
    expect(musicErrorText('net|timeout')).toBe('Нет связи с сервером — попробуйте ещё раз');
    expect(musicErrorText('late')).toBe('Что-то пошло не так — попробуйте ещё раз');
    expect(musicErrorText('no_out')).toBe('Ставить на таймлайн нечего — подберите музыку заново');
    expect(musicErrorText(undefined)).toBe('Что-то пошло не так — попробуйте ещё раз');
  });
});

describe('job progress', () => {
  it.each([
    ['queue', 0.5, 0],
    ['decode', 0.5, 0.025],
    ['asr', 1, 0.25],
    ['pick', 0, 0.25],
    ['tracks', 0.5, 0.625],
    ['fit', null, 0.75],
    ['fit', 1.7, 1],
    ['done', 0, 1],
    ['info', 0.3, null],
  ])('%s %s -> %s', (stage, pct, want) => {
    expect(jobFraction(stage as string, pct as number | null)).toBe(want);
  });
  it('labels the words step for the engine stages', () => {
    expect(stepLabel('asr')).toBe('Слушаю ролик');
    expect(stepLabel('fit')).toBe('Подгоняю под ролик');
  });
});

describe('own tracks', () => {
  it('numbers local rows, skips the cloud and joins tags', () => {
    const rows = [
      { path: '/m/Chill/a song.mp3', name: 'a song.mp3', dur: 121.6 },
      { path: 'x.mp3', name: 'x.mp3', dur: 0, cloud: { file: 'x' } },
      { path: '/m/b.wav', name: 'b.wav', dur: 3 },
    ];
    const got = ownTracks(rows, (p) => (p.endsWith('a song.mp3') ? { genres: ['lofi'], moods: ['calm'], bpm: 89.6 } : {}));
    expect(got).toEqual([
      { id: 1, path: '/m/Chill/a song.mp3', name: 'a song', folder: 'Chill', dur: 122, tags: 'lofi, calm, 90 bpm' },
      { id: 2, path: '/m/b.wav', name: 'b', folder: 'm', dur: 3, tags: '' },
    ]);
  });
  it('keeps at most 3000', () => {
    const rows = Array.from({ length: 3500 }, (_, i) => ({ path: `/m/${i}.mp3`, name: `${i}.mp3`, dur: 1 }));
    expect(ownTracks(rows)).toHaveLength(3000);
  });
});

describe('labels', () => {
  it('formats', () => {
    expect(clock(125.4)).toBe('2:05');
    expect(clock(null)).toBe('0:00');
    expect(moodLabel('epic')).toBe('Эпичная');
    expect(moodLabel('odd')).toBe('odd');
    expect(trackTitle({ src: 'cloud', file: 'calm-01.mp3' })).toBe('calm-01');
    expect(trackTitle(null)).toBe('Без музыки');
  });
});
