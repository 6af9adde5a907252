import { describe, expect, it } from 'vitest';
import {
  Activity, actOfDrag, actOfUsage, asAnswer, durationLabel, errorText, feedOf, initials, peopleOf, pollDue, pollInterval,
  renderEvent, surveyProblem,
} from './people_core';

describe('people core', () => {
  it('maps the service codes to the column texts', () => {
    expect(errorText('login')).toBe('Войди в аккаунт, чтобы писать.');
    expect(errorText('net')).toBe('Нет связи с сервером.');
    expect(errorText('pair')).toBe('В него пока хватит — попробуй через час.');
    expect(errorText('something_new')).toBe('Не получилось.');
    expect(errorText(undefined)).toBe('Не получилось.');
    expect(errorText('toString')).toBe('Не получилось.');
    expect(asAnswer('net')).toEqual({ ok: false, error: 'net' });
    expect(asAnswer({ ok: true })).toEqual({ ok: true });
  });

  it('polls every 3, 8 or 60 seconds by what the user sees and does', () => {
    const now = 1_000_000;
    const cases: [boolean, boolean, number, number][] = [
      [true, true, 0, 3_000],
      [true, false, now - 119_000, 3_000],
      [true, false, now - 121_000, 8_000],
      [false, true, now - 1_000, 60_000],
    ];
    for (const [visible, columnOpen, lastOwnAction, want] of cases)
      expect(pollInterval({ visible, columnOpen, lastOwnAction }, now), `${visible} ${columnOpen}`).toBe(want);
    const c = { visible: true, columnOpen: false, lastOwnAction: 0 };
    expect(pollDue(c, now - 7_999, now)).toBe(false);
    expect(pollDue(c, now - 8_000, now)).toBe(true);
  });

  it('changes the activity only after it held 8 s and the old one is 30 s old', () => {
    const a = new Activity();
    expect(a.observe('sfx', 0)).toBe(false);
    expect(a.observe('sfx', 7_999)).toBe(false);
    expect(a.observe('sfx', 8_000)).toBe(true);
    expect(a.current).toBe('sfx');
    // A new one that held 8 s, but the current is only 10 s old: not yet.
    expect(a.observe('fonts', 10_000)).toBe(false);
    expect(a.observe('fonts', 18_000)).toBe(false);
    expect(a.observe('fonts', 38_000)).toBe(true);
    // A flicker back and forth never lasts 8 s.
    expect(a.observe('music', 70_000)).toBe(false);
    expect(a.observe('fonts', 72_000)).toBe(false);
    expect(a.observe('music', 74_000)).toBe(false);
    expect(a.observe('music', 81_000)).toBe(false);
    expect(a.observe('music', 82_000)).toBe(true);
  });

  it('names acts and render events', () => {
    expect(actOfUsage('linkdl_done')).toBe('dl');
    expect(actOfUsage('footage_drag')).toBe('drag_footage');
    expect(actOfUsage('view_open')).toBeNull();
    expect(actOfDrag('music')).toBe('drag_music');
    expect(actOfDrag('emoji')).toBe('drag');
    expect(renderEvent(0, 59_400)).toBeNull();
    expect(renderEvent(0, 61_000)).toEqual({ a: 'ev', t: 'render', sec: 61 });
  });

  it('checks surveys before they are sent', () => {
    expect(surveyProblem('  ', ['a', 'b'])).toBe('q_empty');
    expect(surveyProblem('Q?', ['a', ' '])).toBe('o_few');
    expect(surveyProblem('Q?', ['Да', 'да'])).toBe('o_same');
    expect(surveyProblem('Q?', ['Да', 'Нет'])).toBeNull();
  });

  it('reads people and the feed leniently', () => {
    const people = peopleOf([
      { id: 2, nick: 'Мира', avatar: 'http://x/a.svg', status: 'монтирует', fav_track: { url: 'http://x/t.mp3', title: 'T', dur: '12.00' } },
      { id: 3, nick: 'Лев' },
      { nick: 'без id' },
      null,
      { id: 4, nick: 'Ася', fav_track: { title: 'no url' } },
    ]);
    expect(people.map((p) => p.nick)).toEqual(['Мира', 'Лев', 'Ася']);
    expect(people[0].track).toEqual({ url: 'http://x/t.mp3', title: 'T', dur: '12.00' });
    expect(people[2].track).toBeNull();
    expect(peopleOf('nope')).toEqual([]);
    // A profile track from the cloud library comes by its file name.
    expect(peopleOf([{ id: 5, nick: 'Ян', fav_track: { file: 'drive_beat.wav' } }])[0].track)
      .toEqual({ url: 'cloud:music/drive_beat.wav', title: 'drive_beat', dur: '', file: 'drive_beat.wav', kind: 'music' });
    expect(peopleOf([{ id: 5, nick: 'Ян', fav_track: { file: '../x.wav' } }])[0].track).toBeNull();
    expect(feedOf([{ id: 1, from: 2, text: 'hi' }, { text: 'x' }])).toEqual([{ id: 1, from: 2, text: 'hi' }]);
  });

  it('shows initials and durations', () => {
    expect(initials('Мира')).toBe('МИ');
    expect(initials('Лев Толстой')).toBe('ЛТ');
    expect(initials('')).toBe('?');
    expect(durationLabel('12.00')).toBe('0:12');
    expect(durationLabel('240.00')).toBe('4:00');
    expect(durationLabel('x')).toBe('');
  });
});
