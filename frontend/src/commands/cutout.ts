// The background cut-out: a picture without its background, enlarged,
// retouched and saved. The state and the model download are the modules
// group's wrappers (the modules panel shows the same model card).
import { invoke } from '../ipc';
import type { CutoutResult } from '../lib/cutout_core';

export { cutoutModelGet, cutoutState, type CutoutState } from './modules';

// Rejects "read", "no_dir", "no_engine", "no_model", "memory", "model", "unknown".
export function cutoutRun(path: string): Promise<CutoutResult> {
  return invoke('cutout_run', { path });
}

// `data`: PNG as base64. The enlarged picture's path and size.
export function cutoutUpscale(data: string): Promise<{ path: string; w: number; h: number }> {
  return invoke('cutout_upscale', { data });
}

// The saved file's path in the output folder; rejects "bad" or "no_dir".
export function cutoutSave(data: string, name: string): Promise<string> {
  return invoke('cutout_save', { data, name });
}

// The job's new cut picture; rejects "bad" or "no_dir".
export function cutoutEditSave(id: string, data: string): Promise<string> {
  return invoke('cutout_edit_save', { id, data });
}

// The clipboard's picture as a file; rejects "empty".
export function cutoutPaste(): Promise<string> {
  return invoke('cutout_paste');
}

// A grabbed video frame as a file in the paste folder.
export function cutoutFrameSave(data: string, name: string): Promise<string> {
  return invoke('cutout_frame_save', { data, name });
}

// False when the file is gone.
export function cutoutReveal(path: string): Promise<boolean> {
  return invoke('cutout_reveal', { path });
}

// null or "" goes back to the default folder; rejects "denied".
export function cutoutDirSet(path: string | null): Promise<import('./modules').CutoutState> {
  return invoke('cutout_dir_set', { path });
}
