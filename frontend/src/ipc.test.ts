import { describe, expect, it } from 'vitest';
import { convertFileSrc } from './ipc';

describe('convertFileSrc', () => {
  it.each([
    ['/home/u/Sounds/a b.wav', '/__asset/%2Fhome%2Fu%2FSounds%2Fa%20b.wav'],
    ['/tmp/звук#1?.WAV', '/__asset/%2Ftmp%2F%D0%B7%D0%B2%D1%83%D0%BA%231%3F.WAV'],
    ['C:\\Users\\x\\song.mp3', '/__asset/C%3A%5CUsers%5Cx%5Csong.mp3'],
  ])('%s', (path, want) => {
    expect(convertFileSrc(path)).toBe(want);
  });
});
