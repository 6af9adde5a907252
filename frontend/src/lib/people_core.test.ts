import { describe, expect, it } from 'vitest';
import {
  Activity, actOfDrag, actOfUsage, asAnswer, durationLabel, errorText, feedOf, initials, nextWake, peopleOf, pollDue,
  pollInterval, renderEvent, surveyProblem,
} from './people_core';

describe('people core', () => {
  it('maps the service codes to the column texts', () => {
    expect(errorText('login')).toBe('Войдите в аккаунт, чтобы писать.');
    expect(errorText('net')).toBe('Нет связи с сервером.');
    expect(errorText('pair')).toBe('В него пока хватит — попробуйте через час.');
    expect(errorText('something_new')).toBe('Не получилось.');
    expect(errorText(undefined)).toBe('Не получилось.');
    expect(errorText('toString')).toBe('Не получилось.');
    expect(asAnswer('net')).toEqual({ ok: false, error: 'net' });
    expect(asAnswer({ ok: true })).toEqual({ ok: true });
    expect(asAnswer({})).toEqual({ ok: false, error: 'bad_reply' });
    expect(asAnswer({ me: {} })).toEqual({ ok: false, error: 'bad_reply' });
    expect(errorText('bad_reply')).toBe('Сервер ответил что-то непонятное — попробуйте позже.');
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

  it('sleeps until the next poll or the activity change is due', () => {
    const now = 1_000_000;
    const closed = { visible: true, columnOpen: false, lastOwnAction: 0 };
    const a = new Activity();
    a.observe('sfx', now - 40_000);
    a.observe('sfx', now - 30_000);
    // At rest: nothing but the 8 s poll.
    expect(nextWake(closed, now, a, 'sfx', now)).toBe(8_000);
    expect(nextWake(closed, now - 5_000, a, 'sfx', now)).toBe(3_000);
    expect(nextWake({ ...closed, visible: false }, now, a, 'sfx', now)).toBe(60_000);
    // A new screen is due when it has held 8 s, sooner than the poll.
    const b = new Activity();
    b.observe('sfx', now - 60_000);
    b.observe('sfx', now - 50_000);
    expect(nextWake({ ...closed, visible: false }, now, b, 'fonts', now)).toBe(8_000);
    b.observe('fonts', now);
    expect(nextWake({ ...closed, visible: false }, now, b, 'fonts', now + 5_000)).toBe(3_000);
    // ... and no sooner than 30 s after the current one began.
    const c = new Activity();
    c.observe('sfx', now - 20_000);
    c.observe('sfx', now - 10_000);
    expect(c.dueIn('fonts', now)).toBe(20_000);
    expect(c.dueIn('sfx', now)).toBe(Infinity);
    // A poll overdue or under way is asked again a second later at the soonest.
    expect(nextWake(closed, now - 60_000, a, 'sfx', now)).toBe(1_000);
  });

  it('woken only when due, the column acts as a tick every second would', () => {
    // The screens the user visits, by second, and the polls and activity
    // changes each way of waking gives.
    const visits: [number, string][] = [[0, 'sfx'], [20, 'fonts'], [23, 'sfx'], [31, 'music'], [75, 'sfx'], [77, 'emoji']];
    const run = (wakeAt: (t: number, a: Activity, seen: string, lastPoll: number) => number) => {
      const a = new Activity();
      const c = { visible: true, columnOpen: false, lastOwnAction: 0 };
      const polls: number[] = [];
      const changes: string[] = [];
      let lastPoll = -1e9;
      let next = 0;
      let seen = '';
      for (let t = 0; t <= 200_000; t += 250) {
        const visit = visits.find(([at]) => at * 1000 === t);
        if (visit) { seen = visit[1]; next = t; }  // a screen change wakes the column
        if (t < next) continue;
        if (a.observe(seen, t)) { changes.push(`${t / 1000}:${seen}`); if (t - lastPoll > 15_000) { polls.push(t); lastPoll = t; } }
        if (pollDue(c, lastPoll, t)) { polls.push(t); lastPoll = t; }
        next = t + wakeAt(t, a, seen, lastPoll);
      }
      return { polls: polls.length, changes };
    };
    const ticking = run(() => 1_000);
    const sleeping = run((t, a, seen, lastPoll) => nextWake({ visible: true, columnOpen: false, lastOwnAction: 0 }, lastPoll, a, seen, t));
    expect(sleeping.changes).toEqual(ticking.changes);
    expect(sleeping.changes).toEqual(['8:sfx', '39:music', '85:emoji']);
    expect(sleeping.polls).toBe(ticking.polls);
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

describe('a refused community call', () => {
  it.each([
    ['server', 'server'],
    ['bad_reply', 'bad_reply'],
    ['net', 'net'],
    ['ipc: connection lost', 'net'],
  ])('%s reads as %s', async (e, code) => {
    const { failedCall, asAnswer } = await import('./people_core');
    expect(asAnswer(failedCall(e))).toEqual({ ok: false, error: code });
  });
});
