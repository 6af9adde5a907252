import { describe, expect, it } from 'vitest';
import { ZOOM_MAX, ZOOM_MIN, ZOOM_STEP, normalizeZoom, zoomForKey } from './zoom';

describe('zoom', () => {
  // The back end's grid: hundredths, as set_ui_zoom keeps them; its clamping is its own.
  it.each([
    [1.45, 1.45], [1.234, 1.23], [0.745, 0.75], [1.0, 1], [0.7, 0.7], [NaN, 1], [Infinity, 1],
  ])('normalize %s -> %s', (z, want) => expect(normalizeZoom(z)).toBe(want));

  it('slider steps land on the grid and span the back end range', () => {
    for (let z = ZOOM_MIN; z <= ZOOM_MAX + 1e-9; z += ZOOM_STEP) {
      const n = normalizeZoom(z);
      expect(Math.abs(n - z)).toBeLessThan(1e-9);
    }
    expect([ZOOM_MIN, ZOOM_MAX]).toEqual([0.7, 1.5]);
  });

  const key = (key: string, code: string, ctrlKey = true) => ({ key, code, ctrlKey });
  it.each([
    [1, key('=', 'Equal'), 1.1],
    [1, key('+', 'Equal'), 1.1],
    [1, key('+', 'NumpadAdd'), 1.1],
    [1.5, key('=', 'Equal'), 1.5],
    [1, key('-', 'Minus'), 0.9],
    [0.7, key('-', 'Minus'), 0.7],
    [0.8, key('-', 'NumpadSubtract'), 0.7],
    [1.3, key('0', 'Digit0'), 1],
    [1, key('=', 'Equal', false), null],
    [1, key('a', 'KeyA'), null],
  ])('at %s key %o -> %s', (z, e, want) => expect(zoomForKey(z, e)).toBe(want));
});
