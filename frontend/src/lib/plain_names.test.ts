import { describe, expect, it } from 'vitest';
import { readFileSync, existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { plainNameFor } from './plain_names';

describe('plain names of hashed assets', () => {
  it.each([
    ['assets/logo-Cf5up-uP.png', 'assets/logo.png'],
    ['assets/manrope-latin-wght-normal-DHIcAJRg.woff2', 'assets/manrope-latin-wght-normal.woff2'],
    ['assets/auth-art-AbCd_-12.webp', 'assets/auth-art.webp'],
    ['assets/photo-12345678.JPG', 'assets/photo.JPG'],
    // scripts and styles keep their hashed names only
    ['assets/main-DwGi_6w2.js', null],
    ['assets/main-BlNHnTem.css', null],
    // no hash, or not a build hash
    ['assets/logo.png', null],
    ['assets/sound-fx.png', null],
  ])('%s -> %s', (hashed, plain) => {
    expect(plainNameFor(hashed)).toBe(plain);
  });
});

// The data files under their fixed keys are hand-made: these checks keep
// their cross references whole when someone edits them.
const assets = resolve(__dirname, '../../public/assets');
const readJson = (name: string) => JSON.parse(readFileSync(resolve(assets, name), 'utf8'));

describe('data files', () => {
  it('the font catalogue refers only to its own tags, families and previews', () => {
    // Served as /assets/fonts_catalog.json, the same text the program carries.
    const cat = JSON.parse(readFileSync(resolve(__dirname, '../../../fonts/builtin_catalog.json'), 'utf8'));
    expect(typeof cat.v).toBe('string');
    const ids = new Set<string>(cat.families.map((f: { id: string }) => f.id));
    expect(ids.size).toBe(cat.families.length);
    for (const f of cat.families) {
      expect(f.id).toMatch(/^[a-z0-9-]{1,32}$/);
      for (const t of f.tags) expect(cat.tag_names).toHaveProperty(t);
      for (const s of f.similar) {
        expect(ids.has(s)).toBe(true);
        expect(s).not.toBe(f.id);
      }
      expect(f.files.length === 0).toBe(f.install === false);
      if (f.preview_img) expect(existsSync(resolve(assets, '..', f.preview_img))).toBe(true);
    }
    for (const o of cat.occasions) for (const id of o.families) expect(ids.has(id)).toBe(true);
  });

  it('emoji names cover every emoji that has search words', () => {
    const kw = readJson('emoji_keywords.json');
    const names = readJson('emoji_names_ru.json');
    for (const [e, words] of Object.entries<{ ru: string[]; en: string[] }>(kw)) {
      expect(names).toHaveProperty([e]);
      expect(words.ru.length).toBeGreaterThan(0);
      expect(words.en.length).toBeGreaterThan(0);
    }
  });

  it('sample effects and the cut-out sample point at pictures that exist', () => {
    for (const fx of readJson('effects.json')) {
      expect(Object.keys(fx)).toEqual(['id', 'title', 'file', 'preview']);
      expect(existsSync(resolve(assets, '..', fx.preview))).toBe(true);
    }
    const cut = readJson('cutout_sample.json');
    const [x, y, w, h] = cut.bbox;
    expect(x + w).toBeLessThanOrEqual(cut.w);
    expect(y + h).toBeLessThanOrEqual(cut.h);
    expect(existsSync(resolve(assets, 'cutout_sample.webp'))).toBe(true);
  });
});
