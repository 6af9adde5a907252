// Interface zoom. The back end owns the rule: set_ui_zoom clamps to
// 0.7..1.5, keeps hundredths, sets the main window's minimum size and
// answers the zoom it applied, which the page then shows as it is. The
// page's controls move in steps of ZOOM_STEP on that same grid of
// hundredths; the range here only bounds the slider.
export const ZOOM_MIN = 0.7;
export const ZOOM_MAX = 1.5;
export const ZOOM_STEP = 0.05;

// A zoom on the back end's grid (hundredths); not a number -> 1. Clamping
// is left to the back end.
export function normalizeZoom(z: number): number {
  if (!Number.isFinite(z)) return 1;
  return Math.round(z * 100) / 100;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

// The zoom a key press asks the back end for, or null when the key is not a
// zoom key. Like the slider, the keys stay inside the back end's range, so a
// press at either end asks for nothing new.
export function zoomForKey(current: number, e: KeyLike): number | null {
  if (!e.ctrlKey || e.altKey) return null;
  const code = e.code ?? '';
  const step = (d: number) => normalizeZoom(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, current + d)));
  if (e.key === '=' || e.key === '+' || code === 'NumpadAdd' || code === 'Equal') return step(2 * ZOOM_STEP);
  if (e.key === '-' || e.key === '_' || code === 'NumpadSubtract' || code === 'Minus') return step(-2 * ZOOM_STEP);
  if (e.key === '0' || code === 'Digit0' || code === 'Numpad0') return 1;
  return null;
}
