import { describe, expect, it } from 'vitest';
import { cleanCatalog, cleanPack, errorText, nextProgress, packFromLink, readPrefs, RenderSlots, retryDelay, usageOfRender } from './emoji_core';

describe('emoji core', () => {
  it('reads pack links and names', () => {
    const cases: [string, string | null][] = [
      ['https://t.me/addstickers/CvDemo', 'CvDemo'],
      ['t.me/addemoji/Restricted_Emoji?x=1', 'Restricted_Emoji'],
      ['  CvDemo  ', 'CvDemo'],
      ['https://t.me/addstickers/1bad', null],
      ['https://example.com/addstickers/CvDemo', null],
      ['ab-c', null],
      ['a', null],
      ['A'.repeat(64), 'A'.repeat(64)],
      ['A'.repeat(65), null],
    ];
    for (const [link, want] of cases) expect(packFromLink(link), link).toBe(want);
  });

  it('keeps only usable catalogue entries and pack items', () => {
    expect(cleanCatalog({ packs: [{ name: 'Good' }, { name: '_bad' }, { title: 'x' }, { name: 'Two', title: 'Второй', group: 'g' }] }))
      .toEqual([{ name: 'Good', title: 'Good', group: '' }, { name: 'Two', title: 'Второй', group: 'g' }]);
    expect(cleanCatalog('<html>')).toEqual([]);
    const pack = cleanPack({ name: 'CvDemo', items: [{ id: 'a1', k: 'tgs', e: '😀', s: 2 }, { k: 'tgs' }, { id: 'b2', k: 'png' }] });
    expect(pack?.items).toEqual([{ id: 'a1', k: 'tgs', e: '😀', mono: false, s: 2 }]);
    expect(pack?.skipped).toBe(1);
    expect(pack?.title).toBe('CvDemo');
    expect(cleanPack({ name: 'bad-name', items: [] })).toBeNull();
  });

  it('answers each error with its text, unknown codes as a server failure', () => {
    expect(errorText('slow')).toContain('Слишком много запросов');
    expect(errorText('http_502')).toBe(errorText('server'));
    expect(errorText('bad_name')).toContain('https://t.me/addstickers/');
  });

  it('retries loads by the rules', () => {
    const cases: [string, number, number | null][] = [
      ['slow', 1, 8000], ['slow', 3, 8000], ['slow', 4, null],
      ['net', 1, 1200], ['net', 2, 2400], ['net', 3, null],
      ['no_pack', 1, null], ['bad_name', 1, null], ['cancel', 1, null],
    ];
    for (const [code, attempt, want] of cases) expect(retryDelay(code, attempt), `${code} ${attempt}`).toBe(want);
  });

  it('never lets progress go back and clamps it', () => {
    expect(nextProgress(0.4, 0.2)).toBe(0.4);
    expect(nextProgress(0.4, 1.7)).toBe(1);
    expect(nextProgress(0.1, null)).toBe(0.1);
  });

  it('reads stored preferences defensively', () => {
    const store: Record<string, string> = { emoji_size: '1024', emoji_sec: '7', emoji_my: '["Good","1bad"]', emoji_fav: '{oops' };
    const p = readPrefs((k) => store[k] ?? null);
    expect(p).toMatchObject({ size: 1024, sec: 0, my: ['Good'], fav: [] });
    expect(usageOfRender('tgs', 512, 5)).toBe('512:5');
    expect(usageOfRender('webp', 0, 0)).toBe('webp:0');
  });
});

describe('render slots', () => {
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it('runs two at once and lets a newer hover take the place of waiting ones', async () => {
    const clicked = new Set<string>();
    const slots = new RenderSlots(2, (k) => clicked.has(k));
    const got: Record<string, boolean> = {};
    const take = (key: string, hover: boolean) => slots.take(key, hover).then((run) => { got[key] = run; });
    void take('a', false);
    void take('b', true);
    void take('click', false);
    void take('h1', true);
    void take('h2', true);
    clicked.add('h3');
    void take('h3', true);
    void take('h4', true);
    await tick();
    // a and b run; the click waits; h1 and h2 were displaced, h3 (clicked) stays.
    expect(got).toEqual({ a: true, b: true, h1: false, h2: false });
    slots.release();
    await tick();
    expect(got.click).toBe(true);
    slots.release();
    await tick();
    expect(got.h3).toBe(true);
    slots.release();
    await tick();
    expect(got.h4).toBe(true);
  });
});
