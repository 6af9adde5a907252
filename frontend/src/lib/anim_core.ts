// The animation screen's rules without the page: the options and their
// storage, the job's signature, the frame count and size, the entrances'
// motion at a moment, the crop of a drawn frame and the texts.

export type Enter = 'fade' | 'rise' | 'zoom' | 'spin' | 'flip';
export type Format = '16:9' | '9:16';
export interface AnimOpts { enter: Enter; fmt: Format; dur: number; shadow: boolean; exit: boolean }
export interface AnimHistEntry { sig: string; path: string; name: string; at: number }

export const FPS = 30;
export const HIST_MAX = 10;
export const DUR_MIN = 1;
export const DUR_MAX = 10;
export const DEFAULT_OPTS: AnimOpts = { enter: 'rise', fmt: '16:9', dur: 3, shadow: true, exit: false };

export const ENTRANCES: [Enter, string][] = [
  ['fade', 'Проявление'], ['rise', 'Выезд снизу'], ['zoom', 'Приближение'], ['spin', 'Вращение'], ['flip', 'Переворот'],
];

export function entranceName(e: Enter): string {
  return ENTRANCES.find(([id]) => id === e)?.[1] ?? ENTRANCES[0][1];
}

export function readOpts(raw: string | null): AnimOpts {
  let v: Partial<AnimOpts> = {};
  try { v = raw ? JSON.parse(raw) : {}; } catch { v = {}; }
  if (!v || typeof v !== 'object') v = {};
  const dur = Number(v.dur);
  return {
    enter: ENTRANCES.some(([id]) => id === v.enter) ? v.enter as Enter : DEFAULT_OPTS.enter,
    fmt: v.fmt === '9:16' ? '9:16' : '16:9',
    dur: Number.isFinite(dur) ? Math.min(DUR_MAX, Math.max(DUR_MIN, Math.round(dur * 2) / 2)) : DEFAULT_OPTS.dur,
    shadow: typeof v.shadow === 'boolean' ? v.shadow : DEFAULT_OPTS.shadow,
    exit: typeof v.exit === 'boolean' ? v.exit : DEFAULT_OPTS.exit,
  };
}

export function readHist(raw: string | null): AnimHistEntry[] {
  let v: unknown;
  try { v = raw ? JSON.parse(raw) : []; } catch { v = []; }
  if (!Array.isArray(v)) return [];
  return v.filter((e) => e && typeof e.sig === 'string' && typeof e.path === 'string' && typeof e.name === 'string')
    .map((e) => ({ sig: e.sig, path: e.path, name: e.name, at: Number(e.at) || 0 })).slice(0, HIST_MAX);
}

export function pushHist(hist: AnimHistEntry[], e: AnimHistEntry): AnimHistEntry[] {
  return [e, ...hist.filter((x) => x.sig !== e.sig)].slice(0, HIST_MAX);
}

export function frameCount(dur: number): number {
  return Math.max(1, Math.round(dur * FPS));
}

export function frameSize(fmt: Format): { w: number; h: number } {
  return fmt === '16:9' ? { w: 1920, h: 1080 } : { w: 1080, h: 1920 };
}

// Two 32-bit lanes over the UTF-16 code units of the job's JSON text:
// "a" and both lanes as 8 hex digits.
export function animSig(source: string, w: number, hgt: number, opts: AnimOpts): string {
  const text = JSON.stringify(['i3v1', FPS, source, w, hgt, opts]);
  let a = 2166136261 >>> 0;
  let b = 16777619 >>> 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = (Math.imul(b ^ c, 2246822507) ^ (b >>> 13)) >>> 0;
  }
  return 'a' + a.toString(16).padStart(8, '0') + b.toString(16).padStart(8, '0');
}

// The movie's name: the picture's name and the entrance.
export function jobName(picture: string, enter: Enter): string {
  const base = picture.replace(/^.*[\\/]/, '').replace(/\.[^.]+$/, '').trim();
  return `${base || 'Анимация'} — ${entranceName(enter)}`;
}

const ease = (t: number) => 1 - Math.pow(1 - Math.min(1, Math.max(0, t)), 3);

// Where the picture stands at time `t` seconds: its opacity, offset (share
// of the frame's height), scale, turn (radians) and width share (a turn
// about the upright axis, seen from the front).
export interface Pose { alpha: number; dy: number; scale: number; turn: number; sx: number }
export const ENTER_SEC = 0.8;

export function poseAt(enter: Enter, t: number, dur: number, exit: boolean): Pose {
  const inP = ease(t / Math.min(ENTER_SEC, dur));
  // The way out mirrors the way in over the last moments.
  const out = exit ? ease((dur - t) / Math.min(ENTER_SEC, dur / 2)) : 1;
  const p = Math.min(inP, out);
  switch (enter) {
    case 'fade': return { alpha: p, dy: 0, scale: 1, turn: 0, sx: 1 };
    case 'rise': return { alpha: Math.min(1, p * 1.5), dy: (1 - p) * 0.6, scale: 1, turn: 0, sx: 1 };
    case 'zoom': return { alpha: Math.min(1, p * 2), dy: 0, scale: 0.2 + 0.8 * p, turn: 0, sx: 1 };
    case 'spin': return { alpha: Math.min(1, p * 2), dy: 0, scale: 0.3 + 0.7 * p, turn: (1 - p) * Math.PI * 2, sx: 1 };
    case 'flip': return { alpha: Math.min(1, p * 3), dy: 0, scale: 1, turn: 0, sx: Math.cos((1 - p) * Math.PI / 2) };
  }
}

// The smallest box holding every pixel that is not fully transparent, from
// RGBA bytes; a 2 x 2 box at 0, 0 when there is none.
export function alphaBox(rgba: Uint8ClampedArray, w: number, hgt: number): { x: number; y: number; w: number; h: number } {
  let x0 = w, y0 = hgt, x1 = -1, y1 = -1;
  for (let y = 0; y < hgt; y++) {
    const row = y * w * 4;
    for (let x = 0; x < w; x++) {
      if (rgba[row + x * 4 + 3] === 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) return { x: 0, y: 0, w: 2, h: 2 };
  return { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

const ERRORS: Record<string, string> = {
  no_engine: 'Обновите движок в «Настройки → Модули»',
};

export function errorText(code: unknown): string {
  return ERRORS[typeof code === 'string' ? code : ''] ?? 'Не получилось собрать клип — попробуйте ещё раз';
}

export const SAVED_TEXT = 'Клип сохранён — видео с прозрачным фоном';
