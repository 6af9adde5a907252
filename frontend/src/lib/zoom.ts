// Interface zoom: 0.75..1.5 in steps of 0.05.
export const ZOOM_MIN = 0.75;
export const ZOOM_MAX = 1.5;
export const BASE_WIDTH = 1336;
export const BASE_HEIGHT = 829;

export function normalizeZoom(z: number): number {
  if (!Number.isFinite(z)) return 1;
  const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
  return Math.round(Math.round(clamped / 0.05) * 5) / 100;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

// The zoom a key press asks for, or null when the key is not a zoom key.
export function zoomForKey(current: number, e: KeyLike): number | null {
  if (!e.ctrlKey || e.altKey) return null;
  const code = e.code ?? '';
  if (e.key === '=' || e.key === '+' || code === 'NumpadAdd' || code === 'Equal') return normalizeZoom(current + 0.1);
  if (e.key === '-' || e.key === '_' || code === 'NumpadSubtract' || code === 'Minus') return normalizeZoom(current - 0.1);
  if (e.key === '0' || code === 'Digit0' || code === 'Numpad0') return 1;
  return null;
}

// The minimum size of window main at a zoom: the design size times the zoom,
// but never more than the free screen area less 40 pixels each way.
export function minWindowSize(zoom: number, availWidth: number, availHeight: number): { width: number; height: number } {
  return {
    width: Math.round(Math.min(BASE_WIDTH * zoom, availWidth - 40)),
    height: Math.round(Math.min(BASE_HEIGHT * zoom, availHeight - 40)),
  };
}
