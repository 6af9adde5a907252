import { describe, expect, it } from 'vitest';
import { CutGate, cutLabel, cutRegion, segmentHints, type SegmentCut } from './segment_core';
import type { SoundItem } from './sound_list';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';

const item = (o: Partial<SoundItem> = {}): SoundItem => ({
  path: '/m/drive.mp3', key: 'drive.mp3', name: 'Drive', raw: 'drive', sub: '', dir: '/m', source: '/m', ext: 'mp3',
  dur: 180, peaks: '', kind: '', score: 0, last_used: 0, added: 0, pos: 0, ...o,
});
const cut = (o: Partial<SegmentCut> = {}): SegmentCut => ({ out: '/x/a.wav', start: 2, end: 34, bpm: 120, bars: 16, ...o });

describe('what the cutter is told', () => {
  it.each([
    ['an analysed tempo is the hint', item({ music: { moods: [], genres: [], instr: [], bpm: 128, energy: 3 } }), { bpm: 128, title: null }],
    ['no tempo, no hint', item(), { bpm: null, title: null }],
    ['a tempo of 0 is no tempo', item({ music: { moods: [], genres: [], instr: [], bpm: 0, energy: 0 } }), { bpm: null, title: null }],
    ['a cloud track: its catalogue tempo, and its title names the file',
      item({ name: 'Ночной город', cloud: { file: 'a81f.mp3', kind: 'music', bpm: 92 } as SoundItem['cloud'] }), { bpm: 92, title: 'Ночной город' }],
  ])('%s', (_, it, want) => {
    expect(segmentHints(it)).toEqual(want);
  });
});

describe('labels of a cut', () => {
  it.each([
    ['loop', cut({ bars: 16 }), 'Петля · 16 тактов · 120 BPM'],
    ['loop', cut({ bars: 4, bpm: 97.5 }), 'Петля · 4 такта · 97,5 BPM'],
    ['loop', cut({ bars: 21 }), 'Петля · 21 такт · 120 BPM'],
    ['best', cut({ bars: 15, start: 10, end: 40 }), 'Лучшее · 15 тактов · 0:30'],
  ] as const)('%s %j', (mode, c, want) => {
    expect(cutLabel(mode, c)).toBe(want);
  });

  it.each([
    ['Петля · 16 тактов · 120 BPM', 'Loop · 16 bars · 120 BPM'],
    ['Петля · 21 такт · 97,5 BPM', 'Loop · 21 bars · 97,5 BPM'],
    ['Лучшее · 15 тактов · 0:30', 'Best · 15 bars · 0:30'],
  ])('in English: %s', (ru, en) => {
    expect(makeTranslator(EN).translate(ru)).toBe(en);
  });
});

describe('the selected part of the waveform', () => {
  it.each([
    ['inside the track', cut({ start: 2, end: 34 }), 60, { start: 2, end: 34 }],
    ['an end past the decoded length is cut to it', cut({ start: 50, end: 62 }), 60, { start: 50, end: 60 }],
    ['nothing left inside', cut({ start: 61, end: 70 }), 60, null],
    ['no duration yet', cut(), NaN, null],
  ])('%s', (_, c, dur, want) => {
    expect(cutRegion(c, dur)).toEqual(want);
  });
});

describe('one cut per file, mode and length', () => {
  it('a second identical cut waits for the first; other lengths and modes run', () => {
    const g = new CutGate();
    expect(g.begin('/m/a.mp3', 'loop', 30)).toBe(true);
    expect(g.begin('/m/a.mp3', 'loop', 30)).toBe(false);
    expect(g.begin('/m/a.mp3', 'loop', 60)).toBe(true);
    expect(g.begin('/m/a.mp3', 'best', 30)).toBe(true);
    g.end('/m/a.mp3', 'loop', 30);
    expect(g.begin('/m/a.mp3', 'loop', 30)).toBe(true);
  });
});
