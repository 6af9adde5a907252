// The colour tools: grab the clip under Resolve's playhead, analyse a still,
// grade, undo, save a LUT, add an adjustment clip.
import { invoke } from '../ipc';
import type { AdjNumbers, Analysis, Grab } from '../lib/color_core';

export interface ColorState { engine: boolean; davinci: { state: string; rendering: boolean; project: string; page: string; on: boolean }; applied: Record<string, unknown> | null }

export function colorState(): Promise<ColorState> {
  return invoke('color_state');
}

export function colorGrab(): Promise<Grab> {
  return invoke('color_grab');
}

export function colorAnalyze(path: string, pickNeutral: number[] | null, pickSkin: number[] | null, dropNeutral: number[] | null): Promise<Analysis> {
  return invoke('color_analyze', { path, pickNeutral, pickSkin, dropNeutral });
}

export function colorApply(grab: Grab, params: Record<string, unknown>): Promise<{ mode: string; diff: number | null }> {
  return invoke('color_apply', { grab, params });
}

export function colorUndo(): Promise<{ ok: boolean; clip: string | null }> {
  return invoke('color_undo');
}

// `dir`: the folder the user chose; empty for the usual one.
export function colorLutSave(params: Record<string, unknown>, name: string, dir = ''): Promise<{ path: string; davinci: boolean }> {
  return invoke('color_lut_save', { params, name, dir });
}

// Where a LUT goes unless the user picks a folder.
export function colorLutDir(): Promise<{ path: string; davinci: boolean }> {
  return invoke('color_lut_dir');
}

export function colorAdjAdd(n: AdjNumbers, name: string): Promise<{ name: string; track: string | null; start: string | null }> {
  return invoke('color_adj_add', { n, name });
}
