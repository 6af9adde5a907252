import { describe, expect, it } from 'vitest';
import { NO_HOTKEYS_NOTE, autostartHint, startSlide } from './desktop_words';
import { makeTranslator } from './i18n_core';
import { EN } from './dict_en';

describe("the tour's first slide", () => {
  it('promises the shortcut and the tray only where the desktop has them', () => {
    const cases: [boolean, boolean, RegExp | null, string | null][] = [
      [true, true, /в любой момент/, 'Studio запускается вместе с системой и ждёт в трее.'],
      [true, false, /в любой момент/, null],
      // headless or Wayland alone: no shortcut works, no tray is there
      [false, true, /сочетание/, NO_HOTKEYS_NOTE],
      [false, false, /сочетание/, NO_HOTKEYS_NOTE],
    ];
    const en = makeTranslator(EN);
    for (const [hotkeys, auto, lead, note] of cases) {
      const s = startSlide(hotkeys, auto);
      expect(s.lead).toMatch(lead!);
      expect(s.note).toBe(note);
      if (!hotkeys) expect(`${s.title} ${s.lead} ${s.note}`).not.toMatch(/под рукой|в любой момент|трее/);
      for (const t of [s.title, s.lead, s.note ?? '', autostartHint(hotkeys)]) expect(en.translate(t)).not.toMatch(/[А-Яа-яЁё]/);
      if (!hotkeys) expect(autostartHint(hotkeys)).not.toMatch(/трее/);
    }
  });
});
