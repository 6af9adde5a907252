import { describe, expect, it } from 'vitest';
import { editNotice, placementNotes, resultNotice, stepOf, subsErrorText } from './lumbrook_core';

describe('stepOf', () => {
  it.each([
    ['decode', 0.5, 'words', 0.1],
    ['decode', 1, 'words', 0.2],
    ['asr', 0, 'words', 0.2],
    ['asr', 0.5, 'words', 0.6],
    ['asr', 7, 'words', 1],
    ['phrases', null, 'phrases', 0],
    ['titles', 0.3, 'titles', 0.3],
    ['render', Number.NaN, 'titles', 0],
    ['edit_render', 0.5, 'titles', 0.5],
    ['place', 1, 'place', 1],
  ])('%s %s fills %s to %s', (stage, pct, step, fill) => {
    const at = stepOf(stage as string, pct as number | null);
    expect(at?.step).toBe(step);
    expect(at?.fill).toBeCloseTo(fill as number);
  });
  it('leaves the queue, info lines and final stages alone', () => {
    for (const s of ['queue', 'info', 'done', 'error', 'stopped']) expect(stepOf(s, 0.5)).toBeNull();
  });
});

describe('texts', () => {
  it('maps codes, codes with details and unknown codes', () => {
    expect(subsErrorText('other_timeline')).toBe('В DaVinci открыт другой таймлайн');
    expect(subsErrorText('reedit')).toBe('Таймлайн перемонтирован — запустите субтитры заново');
    expect(subsErrorText('no_out')).toBe('Ставить на таймлайн нечего — запустите субтитры заново');
    expect(subsErrorText('no_speech|ничего')).toBe('На таймлайне не нашлось речи');
    expect(subsErrorText('resolve|Ошибка Resolve')).toBe('Что-то пошло не так');
    expect(subsErrorText(null)).toBe('Что-то пошло не так');
  });
  it('says whether the subtitles are on the timeline', () => {
    const base = { state: 'done', err: '', placed: '', place_err: '', kind: 'timeline' };
    expect(resultNotice({ ...base, placed: 'Субтитры' })).toEqual({ type: 'success', text: 'Субтитры готовы и стоят на таймлайне' });
    expect(resultNotice({ ...base, place_err: 'offline' }).text).toBe('Субтитры готовы, но на таймлайн не встали: DaVinci не подключён');
    expect(resultNotice({ ...base, kind: 'file' }).text).toBe('Субтитры готовы');
    expect(resultNotice({ ...base, state: 'error', err: 'no_engine' })).toEqual({ type: 'error', text: 'Движок Studio ещё не готов' });
  });
  it('puts a failed placement before the track an earlier one left', () => {
    const cases = [
      { rec: { placed: 'Субтитры 2', place_err: 'no_template' }, kind: 'timeline',
        result: { type: 'error', text: 'Субтитры готовы, но на таймлайн не встали: DaVinci не принял шаблоны титров' },
        edit: { type: 'error', text: 'Правки применены, но на таймлайн не встали: DaVinci не принял шаблоны титров' },
        notes: ['Не встали на таймлайн: DaVinci не принял шаблоны титров', 'На таймлайне остались прежние: дорожка «Субтитры 2»'] },
      { rec: { placed: '', place_err: 'offline' }, kind: 'file',
        result: { type: 'error', text: 'Субтитры готовы, но на таймлайн не встали: DaVinci не подключён' },
        edit: { type: 'error', text: 'Правки применены, но на таймлайн не встали: DaVinci не подключён' },
        notes: ['Не встали на таймлайн: DaVinci не подключён'] },
      { rec: { placed: 'Субтитры', place_err: '' }, kind: 'timeline',
        result: { type: 'success', text: 'Субтитры готовы и стоят на таймлайне' },
        edit: { type: 'success', text: 'Правки применены — титры обновлены на таймлайне' },
        notes: ['На таймлайне: дорожка «Субтитры»'] },
      { rec: { placed: '', place_err: '' }, kind: 'file',
        result: { type: 'success', text: 'Субтитры готовы' },
        edit: { type: 'success', text: 'Правки применены' },
        notes: [] },
    ];
    for (const c of cases) {
      expect(resultNotice({ state: 'done', err: '', kind: c.kind, ...c.rec })).toEqual(c.result);
      expect(editNotice(c.rec)).toEqual(c.edit);
      expect(placementNotes(c.rec)).toEqual(c.notes);
    }
  });
});
