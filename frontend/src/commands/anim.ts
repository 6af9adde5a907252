// The animation jobs: the page draws every frame, the back end stores them
// and has its engine make a movie with transparency.
import { invoke } from '../ipc';

export interface AnimState { engine: boolean; dir: string | null }

export function animState(): Promise<AnimState> {
  return invoke('anim_state');
}

// The movie made before for this signature, else null.
export function animCached(sig: string, name: string): Promise<string | null> {
  return invoke('anim_cached', { sig, name });
}

// Rejects "bad", "no_dir", "no_engine".
export function animBegin(sig: string, name: string, w: number, hgt: number): Promise<null> {
  return invoke('anim_begin', { sig, name, fps: 30, w, h: hgt });
}

// `data`: the frame's crop as PNG in base64, placed at x, y.
export function animFrame(sig: string, i: number, x: number, y: number, data: string): Promise<null> {
  return invoke('anim_frame', { sig, i, x, y, data });
}

// Rejects "bad", "no_job", "no_engine", "render".
export function animFinish(sig: string, frames: number): Promise<{ path: string }> {
  return invoke('anim_finish', { sig, frames });
}

export function animCancel(sig: string): Promise<null> {
  return invoke('anim_cancel', { sig });
}
