import { describe, expect, it } from 'vitest';
import { minWindowSize, normalizeZoom, zoomForKey } from './zoom';

describe('zoom', () => {
  it.each([
    [1.47, 1.45], [1.48, 1.5], [2, 1.5], [0.5, 0.75], [0.77, 0.75], [1.0, 1], [1.125, 1.15], [NaN, 1],
  ])('normalize %s -> %s', (z, want) => expect(normalizeZoom(z)).toBe(want));

  const key = (key: string, code: string, ctrlKey = true) => ({ key, code, ctrlKey });
  it.each([
    [1, key('=', 'Equal'), 1.1],
    [1, key('+', 'Equal'), 1.1],
    [1, key('+', 'NumpadAdd'), 1.1],
    [1.5, key('=', 'Equal'), 1.5],
    [1, key('-', 'Minus'), 0.9],
    [0.8, key('-', 'NumpadSubtract'), 0.75],
    [1.3, key('0', 'Digit0'), 1],
    [1, key('=', 'Equal', false), null],
    [1, key('a', 'KeyA'), null],
  ])('at %s key %o -> %s', (z, e, want) => expect(zoomForKey(z, e)).toBe(want));

  it.each([
    [1, 1920, 1080, 1336, 829],
    [1.5, 1920, 1080, 1880, 1040],
    [0.75, 1280, 720, 1002, 622],
  ])('min size at %s on %sx%s', (z, w, h, ww, hh) => expect(minWindowSize(z, w, h)).toEqual({ width: ww, height: hh }));
});
