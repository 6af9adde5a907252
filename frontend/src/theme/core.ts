// Colour theme computations. Style sheets never use fixed colours: they use
// the accent variables, one variable per grey level ("--g-" and the level's
// six hex digits) and the icon colour. A theme recolours those variables.

export interface Theme {
  accent?: string; text?: string; bg?: string; icon?: string;
  preset?: string; ink?: string;
  noise?: number | boolean; glow?: number | boolean; noiseK?: number; glowK?: number;
}

export type Rgb = [number, number, number];

export const DEFAULT_ACCENT = '#bb86fc';
export const TEXT_THRESHOLD = 0.36;

export type Ink =
  | { kind: 'solid'; colors: [string] }
  | { kind: 'gradient'; colors: [string, string] }
  | { kind: 'pool'; colors: [string, string, string, string] };

export const INKS: Record<string, Ink> = {
  pink: { kind: 'solid', colors: ['#ff8cc6'] },
  gold: { kind: 'solid', colors: ['#ffd58a'] },
  mint: { kind: 'solid', colors: ['#8affc8'] },
  sky: { kind: 'solid', colors: ['#8fd3ff'] },
  'g-candy': { kind: 'gradient', colors: ['#ff8cc6', '#c79bff'] },
  'g-sunset': { kind: 'gradient', colors: ['#ffc070', '#ff7aa8'] },
  'g-ocean': { kind: 'gradient', colors: ['#7ff0ff', '#8c9cff'] },
  'g-lime': { kind: 'gradient', colors: ['#d8ff7a', '#6ff0c4'] },
  'p-rose': { kind: 'pool', colors: ['#ff8cc6', '#ff6fa8', '#ffb3d9', '#e08cff'] },
  'p-violet': { kind: 'pool', colors: ['#c79bff', '#9d8bff', '#e7a6ff', '#8fb3ff'] },
  'p-fire': { kind: 'pool', colors: ['#ffc070', '#ff7a6b', '#ffe07a', '#ff6f91'] },
  'p-aurora': { kind: 'pool', colors: ['#7affc8', '#7ad8ff', '#a98cff', '#7affef'] },
};

export const POOL_SPOTS: [number, number][] = [
  [30, 32], [52, 28], [70, 40], [38, 55], [62, 62], [28, 72], [48, 46], [74, 70], [56, 78],
];

export function parseHex(s: unknown): Rgb | null {
  if (typeof s !== 'string') return null;
  const m = /^#([0-9a-fA-F]{6})$/.exec(s.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function hex(c: Rgb): string {
  return '#' + c.map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('');
}

export function levelName(level: number): string {
  const h = level.toString(16).padStart(2, '0');
  return `--g-${h}${h}${h}`;
}

export function strength(v: unknown, k?: unknown): number {
  if (v === true) return typeof k === 'number' && Number.isFinite(k) ? clamp01(k) : 0.5;
  if (typeof v === 'number' && Number.isFinite(v)) return clamp01(v);
  return 0;
}

function clamp01(x: number): number {
  return Math.min(1, Math.max(0, x));
}

export function rgbToHsl([r, g, b]: Rgb): [number, number, number] {
  const rr = r / 255, gg = g / 255, bb = b / 255;
  const max = Math.max(rr, gg, bb), min = Math.min(rr, gg, bb);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rr) h = (gg - bb) / d + (gg < bb ? 6 : 0);
  else if (max === gg) h = (bb - rr) / d + 2;
  else h = (rr - gg) / d + 4;
  return [h / 6, s, l];
}

export function hslToRgb(h: number, s: number, l: number): Rgb {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const hue = (p: number, q: number, t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hue(p, q, h + 1 / 3) * 255, hue(p, q, h) * 255, hue(p, q, h - 1 / 3) * 255];
}

export function average(colors: string[]): Rgb {
  const cs = colors.map(parseHex).filter((c): c is Rgb => !!c);
  if (!cs.length) return [255, 255, 255];
  return [0, 1, 2].map((i) => cs.reduce((s, c) => s + c[i], 0) / cs.length) as Rgb;
}

// Every variable a theme sets, by name.
export function themeVars(t: Theme | null): Record<string, string> {
  const vars: Record<string, string> = {};
  const accent = parseHex(t?.accent) ?? parseHex(DEFAULT_ACCENT)!;
  vars['--accent'] = hex(accent);
  vars['--accent-rgb'] = accent.join(' ');
  const ink = t?.ink ? INKS[t.ink] : undefined;
  const text = ink?.kind === 'solid' ? parseHex(ink.colors[0]) : parseHex(t?.text);
  const bg = parseHex(t?.bg);
  const bgHsl = bg ? rgbToHsl(bg) : null;
  // A layered ink darkens what lies under it by multiplying; without a chosen
  // background the dark greys are divided by the layer's average first so
  // that panels keep their look.
  const layered = ink && ink.kind !== 'solid';
  const divide = layered && !bg ? average(ink!.colors) : null;

  for (let level = 0; level < 256; level++) {
    const f = level / 255;
    let c: Rgb = [level, level, level];
    if (f >= TEXT_THRESHOLD) {
      if (text) c = [text[0] * f, text[1] * f, text[2] * f];
    } else if (bgHsl) {
      c = hslToRgb(bgHsl[0], Math.min(bgHsl[1], 0.75) * 0.6, Math.min(1, f * 1.06 + 0.012));
    } else if (divide) {
      c = [0, 1, 2].map((i) => Math.min(255, (level / Math.max(1, divide[i])) * 255)) as Rgb;
    }
    vars[levelName(level)] = hex(c);
  }
  const icon = parseHex(t?.icon);
  vars['--icon'] = icon ? hex(icon) : 'currentColor';
  vars['--noise-k'] = String(strength(t?.noise, t?.noiseK) * 0.22);
  vars['--glow-k'] = String(strength(t?.glow, t?.glowK));
  return vars;
}

// The full-window layer of a gradient or pooled ink, as a CSS background.
export function inkLayer(id: string | undefined): string | null {
  const ink = id ? INKS[id] : undefined;
  if (!ink || ink.kind === 'solid') return null;
  if (ink.kind === 'gradient') {
    const [a, b] = ink.colors;
    return `linear-gradient(115deg, ${b} 0%, ${a} 30%, ${b} 70%, ${a} 100%)`;
  }
  const [base, ...more] = ink.colors;
  const spots = POOL_SPOTS.map(([x, y], i) => `radial-gradient(circle at ${x}% ${y}%, ${more[i % more.length]} 0%, transparent 13%)`);
  return `${spots.join(', ')}, ${base}`;
}

export function readTheme(raw: string | null): Theme | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Theme) : null;
  } catch {
    return null;
  }
}

export function varsCss(vars: Record<string, string>): string {
  return ':root{' + Object.entries(vars).map(([k, v]) => `${k}:${v}`).join(';') + '}';
}
