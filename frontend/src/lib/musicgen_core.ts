import { failText } from './error_text';
// Music generation in the Music section without DOM: the expected time of a
// run, the speed learned from finished runs, the fade, the quality that
// fits, and the texts of a failure.

export type Quality = 'fast' | 'normal' | 'best';
export const QUALITIES: Quality[] = ['fast', 'normal', 'best'];
export const QUALITY_LABELS: Record<Quality, string> = { fast: 'Быстрая', normal: 'Обычная', best: 'Лучшая' };

const COST: Record<Quality, [number, number]> = { fast: [1.5, 0.02], normal: [18, 0.7], best: [30, 1.5] };

// Graphics memory (GiB) each quality wants.
const VRAM: Record<Quality, number> = { fast: 3.5, normal: 8, best: 12 };

export type Speeds = Partial<Record<Quality, number>>;

// Seconds a run is expected to take.
export function expectedSecs(q: Quality, duration: number, variants: number, speed: Speeds = {}): number {
  const [a, b] = COST[q];
  const factor = speed[q] ?? 1;
  return factor * (a + b * duration * (1 + 0.35 * (Math.max(1, variants) - 1)));
}

// The factor after a finished run: what it took against what the base
// formula says, blended with what was known (new runs count for half).
export function learnSpeed(speed: Speeds, q: Quality, duration: number, variants: number, tookSecs: number): Speeds {
  const base = expectedSecs(q, duration, variants);
  if (!(tookSecs > 0) || !(base > 0)) return speed;
  const seen = Math.min(20, Math.max(0.05, tookSecs / base));
  const old = speed[q];
  return { ...speed, [q]: old ? (old + seen) / 2 : seen };
}

export function readSpeeds(text: string | null): Speeds {
  try {
    const v = JSON.parse(text ?? '');
    const out: Speeds = {};
    for (const q of QUALITIES) if (typeof v?.[q] === 'number' && v[q] > 0 && Number.isFinite(v[q])) out[q] = v[q];
    return out;
  } catch {
    return {};
  }
}

export const fadeOut = (duration: number): number => Math.min(3, Math.max(1, duration / 15));

// The user's choice, else the best installed quality the card can hold.
export function chooseQuality(chosen: Quality | null, installed: Quality[], vram: number | null): Quality | null {
  if (chosen && installed.includes(chosen)) return chosen;
  const fits = [...QUALITIES].reverse().filter((q) => installed.includes(q) && (vram === null || vram >= VRAM[q]));
  return fits[0] ?? installed[0] ?? null;
}

export function generationError(text: string): string {
  if (text.includes('model_missing')) return 'Модель не скачана — «Настройки → Модули»';
  if (/out of memory|cuda.*memory|CUBLAS_STATUS_ALLOC_FAILED|OOM/i.test(text))
    return 'Не хватило видеопамяти — её заняла другая программа (DaVinci или игра). Закройте лишнее или выберите «Быструю» в тонкой настройке';
  return failText('Трек не создался', text);
}

export interface MgOptions { quality: Quality | null; variants: number; duration: number }

export function readOptions(text: string | null): MgOptions {
  const out: MgOptions = { quality: null, variants: 2, duration: 30 };
  try {
    const v = JSON.parse(text ?? '');
    if (QUALITIES.includes(v?.quality)) out.quality = v.quality;
    if (Number.isInteger(v?.variants) && v.variants >= 1 && v.variants <= 4) out.variants = v.variants;
    if (typeof v?.duration === 'number' && v.duration >= 10 && v.duration <= 240) out.duration = v.duration;
  } catch { /* the defaults */ }
  return out;
}

// The files a finished run made: `paths`, or the one `path`.
export function generatedPaths(reply: unknown): string[] {
  const r = reply as { paths?: unknown; path?: unknown } | null;
  if (Array.isArray(r?.paths)) return r!.paths.filter((p): p is string => typeof p === 'string');
  return typeof r?.path === 'string' ? [r.path] : [];
}
