import { describe, expect, it } from 'vitest';
import { quietInstallAllowed, readUpdPrefs } from './update_core';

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
