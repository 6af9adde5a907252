import { errorWords } from './error_text';
// The colour screen's arithmetic, without the page: the grade at a strength
// as a CDL and as the adjustment clip's numbers, the texts of findings and
// error codes, picked points, the base64 plots and the stored preferences.

export type Sev = 'ok' | 'info' | 'slight' | 'notice' | 'strong';
export interface Finding { id: string; sev: Sev; vals: Record<string, unknown> }
export interface Fix { gains: number[]; k: number; o: number; sat: number; cdl?: Cdl }
export interface Cdl { slope: number[]; offset: number[]; power: number[]; sat: number }
export interface Analysis {
  srcPath: string;
  src?: { w: number; h: number };
  fix?: Fix;
  findings?: Finding[];
  tone?: { black: number; white: number };
  skin?: { rgb: number[]; band: string } | null;
  plots?: {
    masks?: { w: number; h: number; gray: string; white: string };
    hist?: { y: number[] };
    scope?: { size?: number; data: string };
  };
}
export interface GrabInfo { [key: string]: string }
export interface Grab { path: string; info: GrabInfo; canApply: boolean; why: string | null; undone: boolean }
export interface AdjNumbers { gb: number[]; k: number; o: number; sat: number }

// (+ 0 turns a minus zero into zero.)
const round = (v: number, d = 6): number => Math.round(v * 10 ** d) / 10 ** d + 0;
const clampStrength = (s: number): number => (Number.isFinite(s) ? Math.min(1, Math.max(0, s)) : 1);

// The grade at `strength` (0: nothing, 1: the whole fix) as the CDL the
// program puts on the node: slope = 1 + s (gain·k − 1), offset = s·o.
export function fixToCdl(fix: Fix, strength = 1): Cdl {
  const s = clampStrength(strength);
  const gains = fix.gains.length === 3 ? fix.gains : [1, 1, 1];
  return {
    slope: gains.map((g) => round(1 + s * (g * fix.k - 1))),
    offset: [0, 1, 2].map(() => round(s * fix.o)),
    power: [1, 1, 1],
    sat: round(1 + s * (fix.sat - 1)),
  };
}

// The same grade as the adjustment clip's Balance, Light and Saturation numbers.
export function fixToAdj(fix: Fix, strength = 1): AdjNumbers {
  const s = clampStrength(strength);
  const gains = fix.gains.length === 3 ? fix.gains : [1, 1, 1];
  return {
    gb: gains.map((g) => round(1 + s * (g - 1))),
    k: round(1 + s * (fix.k - 1)),
    o: round(s * fix.o),
    sat: round(1 + s * (fix.sat - 1)),
  };
}

// What color_apply and color_lut_save take: the fix parts, the strength and the CDL.
export function gradeParams(fix: Fix, strength = 1): Record<string, unknown> {
  return { gains: fix.gains, k: fix.k, o: fix.o, sat: fix.sat, strength: clampStrength(strength), cdl: fixToCdl(fix, strength) };
}

// A click on the still as fractions of the frame, rounded to 4 decimals.
export function pickPoint(x: number, y: number, width: number, height: number): [number, number] | null {
  if (!(width > 0 && height > 0)) return null;
  const fx = Math.min(1, Math.max(0, x / width));
  const fy = Math.min(1, Math.max(0, y / height));
  return [Math.round(fx * 1e4) / 1e4, Math.round(fy * 1e4) / 1e4];
}

export function decodeBase64(data: string): Uint8Array {
  try {
    const bin = atob(data);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array(0);
  }
}

const ERRORS: Record<string, string> = {
  closed: 'DaVinci не запущен',
  nofuscript: 'Не нашёл DaVinci на компьютере',
  noscript: 'DaVinci не пускает Studio: включите Preferences → System → General → External scripting using = Local',
  timeout: 'DaVinci не ответил — попробуйте ещё раз',
  noproject: 'В DaVinci не открыт проект',
  notimeline: 'В DaVinci не открыт таймлайн',
  rendering: 'DaVinci сейчас рендерит — дождитесь конца',
  page: 'Перейдите в DaVinci на страницу Edit или Color — с этой кадр не забрать',
  no_engine: 'Нужен свежий движок — он скачается с обновлением модулей',
  read: 'Не получилось открыть картинку',
  small: 'Кадр слишком маленький — нужен хотя бы 240 px',
  hdr: 'HDR пока не поддерживается',
  model: 'Не получилось найти лица — попробуйте ещё раз',
  pick_not_neutral: 'Это место слишком цветное или яркое — выберите другое',
  moved: 'Курсор или клип в DaVinci сдвинулись — заберите кадр заново',
  busy_node: 'В последнем узле клипа уже есть LUT — добавьте пустой узел (Alt+S) и нажмите ещё раз',
  managed: 'В проекте включено управление цветом (RCM) — правку сохраню как LUT-файл',
  aces: 'Проект в ACES — правку сохраню как LUT-файл',
  mismatch: 'DaVinci применил правку не так, как в превью, — я её снял. Сохраните LUT и поставьте вручную',
  mismatch_kept: 'DaVinci применил правку не так, как в превью, и снять её не дал — она осталась на клипе. Снимите её в DaVinci вручную',
  lut_stuck: 'DaVinci не дал снять LUT с узла — он остался на клипе. Снимите его в DaVinci вручную',
  failed: 'DaVinci не принял правку',
  noclip: 'Под курсором в DaVinci нет клипа',
  nothing: 'Отменять нечего',
  changed: 'Узел клипа изменили после правки — Studio его не трогает. Снимите правку в DaVinci вручную',
  dropframe: 'Таймлайн с drop-frame таймкодом — слой не поставить. Скопируйте узлы и вставьте во Fusion корректирующего слоя',
  playhead: 'Не получилось поставить курсор в конец таймлайна — попробуйте ещё раз',
  insert: 'DaVinci не дал вставить корректирующий слой',
  fusion: 'Слой вставлен, но узлы в него не легли — скопируйте узлы и вставьте во Fusion слоя',
  fx_denied: 'Не получилось записать эффект в папку DaVinci — проверьте, что DaVinci установлен',
  nograph: 'У клипа в DaVinci нет узлов цвета — откройте страницу Color один раз',
  disk: 'Не получилось записать на диск',
  unknown: 'Что-то пошло не так — попробуйте ещё раз',
};

// The user's text for an error code; "page <name>" reads as "page".
export function errorText(code: unknown): string {
  const raw = typeof code === 'string' ? code : code instanceof Error ? code.message : '';
  const word = raw.split(' ')[0];
  return ERRORS[raw] ?? ERRORS[word] ?? errorWords(raw, ERRORS, ERRORS.unknown);
}

// After these answers of color_apply the page saves the grade as a LUT.
export function applyFallsBackToLut(code: string): boolean {
  return code === 'managed' || code === 'aces' || code === 'mismatch' || code === 'busy_node';
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// One line per finding, for the findings list.
export function findingText(f: Finding): string {
  const v = f.vals ?? {};
  switch (f.id) {
    case 'wb': {
      if (f.sev === 'ok') return 'Баланс белого в порядке';
      const g = Array.isArray(v.gains) ? (v.gains as number[]) : [1, 1, 1];
      return num(g[2]) > num(g[0]) ? 'Кадр уходит в тепло — уберу желтизну' : 'Кадр холодный — добавлю тепла';
    }
    case 'wb_question':
      return v.src === 'white' ? 'Это белое место — нейтральное?' : 'Это серое место — нейтральное?';
    case 'tone':
      if (f.sev === 'ok') return 'Чёрная и белая точки в порядке';
      return `Чёрная точка ${num(v.black).toFixed(2)}, белая ${num(v.white).toFixed(2)} — растяну тона`;
    case 'sat':
      if (f.sev === 'ok') return 'Насыщенность в порядке';
      return num(v.sat) > 1 ? 'Цвета бледные — добавлю насыщенности' : 'Цвета перенасыщены — уберу немного';
    case 'skin':
      if (v.band === 'red') return 'Кожа уходит в красный';
      if (v.band === 'yellow') return 'Кожа уходит в жёлтый';
      return 'Тон кожи в норме';
    default:
      return f.id;
  }
}

// The LUT's name from the clip's: "Цвет · <name without extension>".
export function lutNameFor(clip: string): string {
  const base = clip.replace(/\.[^./\\]+$/, '').slice(0, 50);
  return base ? `Цвет · ${base}` : 'Цвет';
}

export interface ColorPrefs { layers: { gray: boolean; white: boolean }; hist: HistEntry[] }
export interface HistEntry { clip: string; mode: string; at: number }
export const PREF_KEYS = { layers: 'color_layers2', hist: 'color_hist' } as const;
export const HIST_MAX = 12;

export function readPrefs(read: (k: string) => string | null): ColorPrefs {
  const parse = (k: string): unknown => {
    try { return JSON.parse(read(k) ?? 'null'); } catch { return null; }
  };
  const layers = parse(PREF_KEYS.layers) as Record<string, unknown> | null;
  const hist = parse(PREF_KEYS.hist);
  return {
    layers: { gray: layers?.gray === true, white: layers?.white === true },
    hist: Array.isArray(hist)
      ? hist.filter((e) => e && typeof e.clip === 'string' && typeof e.mode === 'string' && typeof e.at === 'number').slice(0, HIST_MAX)
      : [],
  };
}

export function pushHist(hist: HistEntry[], entry: HistEntry): HistEntry[] {
  return [entry, ...hist].slice(0, HIST_MAX);
}
