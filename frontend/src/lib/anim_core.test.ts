import { describe, expect, it } from 'vitest';
import {
  alphaBox, animSig, DEFAULT_OPTS, errorText, frameCount, frameSize, jobName, poseAt, pushHist, readHist, readOpts,
  type AnimHistEntry,
} from './anim_core';

describe('animation jobs', () => {
  it('signs the job over its UTF-16 text', () => {
    // Worked out apart from the page (Python over the same JSON text).
    const opts = { enter: 'rise', fmt: '16:9', dur: 3, shadow: true, exit: false } as const;
    expect(animSig('/home/u/Логотип.png', 800, 600, opts)).toBe('a9a92106b68ced6d4');
    const other = animSig('/home/u/Логотип.png', 800, 600, { ...opts, dur: 3.5 });
    expect(other).toMatch(/^a[0-9a-f]{16}$/);
    expect(other).not.toBe('a9a92106b68ced6d4');
  });

  it.each([[0.01, 1], [1, 30], [2.5, 75], [10, 300]])('%s s makes %s frames', (dur, frames) => {
    expect(frameCount(dur)).toBe(frames);
  });

  it('sizes the frame by its format', () => {
    expect(frameSize('16:9')).toEqual({ w: 1920, h: 1080 });
    expect(frameSize('9:16')).toEqual({ w: 1080, h: 1920 });
  });

  it('names the movie by the picture and the entrance', () => {
    expect(jobName('/a/b/Логотип.png', 'zoom')).toBe('Логотип — Приближение');
    expect(jobName('', 'fade')).toBe('Анимация — Проявление');
  });

  it('texts its codes', () => {
    expect(errorText('no_engine')).toBe('Обновите движок в «Настройки → Модули»');
    for (const c of ['render', 'bad', undefined]) expect(errorText(c)).toBe('Не получилось собрать клип — попробуйте ещё раз');
  });
});

describe('animation frames', () => {
  const frame = (w: number, hgt: number, lit: [number, number][]) => {
    const d = new Uint8ClampedArray(w * hgt * 4);
    for (const [x, y] of lit) d[(y * w + x) * 4 + 3] = 1;
    return d;
  };
  it.each([
    ['nothing visible', [], { x: 0, y: 0, w: 2, h: 2 }],
    ['one pixel', [[3, 2]], { x: 3, y: 2, w: 1, h: 1 }],
    ['corners', [[0, 4], [9, 0]], { x: 0, y: 0, w: 10, h: 5 }],
  ] as [string, [number, number][], object][])('crops %s', (_, lit, box) => {
    expect(alphaBox(frame(10, 5, lit), 10, 5)).toEqual(box);
  });

  it.each(['fade', 'rise', 'zoom', 'spin', 'flip'] as const)('%s starts unseen and settles', (enter) => {
    const first = poseAt(enter, 0, 3, false);
    expect(first.alpha === 0 || first.scale < 0.5 || first.sx === 0).toBe(true);
    const settled = poseAt(enter, 2, 3, false);
    expect(settled).toMatchObject({ alpha: 1, dy: 0, scale: 1, sx: 1 });
    expect(settled.turn).toBeCloseTo(0);
    // With the way out, the last frame is where the first was.
    expect(poseAt(enter, 3, 3, true)).toEqual(first);
  });
});

describe('animation storage', () => {
  it('reads options with defaults and bounds', () => {
    expect(readOpts(null)).toEqual(DEFAULT_OPTS);
    expect(readOpts('not json')).toEqual(DEFAULT_OPTS);
    expect(readOpts('{"enter":"warp","fmt":"9:16","dur":99,"shadow":false,"exit":true}'))
      .toEqual({ enter: 'rise', fmt: '9:16', dur: 10, shadow: false, exit: true });
    expect(readOpts('{"dur":1.3}').dur).toBe(1.5);
  });

  it('keeps the newest clip of each signature', () => {
    const e = (sig: string, at: number): AnimHistEntry => ({ sig, path: `/o/${sig}.mov`, name: sig, at });
    let hist = readHist('[{"sig":"a1","path":"/o/a1.mov","name":"a1","at":1},{"bad":1}]');
    expect(hist).toEqual([e('a1', 1)]);
    hist = pushHist(hist, e('a2', 2));
    hist = pushHist(hist, e('a1', 3));
    expect(hist.map((x) => x.sig)).toEqual(['a1', 'a2']);
    for (let i = 0; i < 20; i++) hist = pushHist(hist, e(`b${i}`, i));
    expect(hist).toHaveLength(10);
  });
});
