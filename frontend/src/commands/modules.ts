// The downloadable modules: engine and AI modules, generation tiers, the
// graphics card and the cut-out model.
import { invoke } from '../ipc';
import type { ModulesState } from '../lib/modules_core';

export interface CutoutState {
  engine?: boolean;
  // The program's own engine: it needs no model.
  own?: boolean;
  model?: boolean;
  // A model download is offered (its digest is known).
  download?: boolean;
  modelSize?: number;
  modelBusy?: boolean;
  upscale?: boolean;
  dir?: string;
  customDir?: boolean;
}

export interface GpuInfo {
  gpu: string;
  vram: number;
}

export function modulesState(): Promise<ModulesState | null> {
  return invoke('modules_state');
}

// Whether an installation started (false while one runs or nothing is missing).
export function modulesInstall(): Promise<boolean> {
  return invoke('modules_install');
}

export function modulesWant(id: string): Promise<unknown> {
  return invoke('modules_want', { id });
}

export function modulesPause(id: string): Promise<unknown> {
  return invoke('modules_pause', { id });
}

export function modulesCancel(id: string): Promise<unknown> {
  return invoke('modules_cancel', { id });
}

// The bytes freed by deleting the tier and the tiers above it.
export function modulesDelete(id: string): Promise<number | null> {
  return invoke('modules_delete', { id });
}

export function gpuInfo(): Promise<GpuInfo | null> {
  return invoke('gpu_info');
}

export function cutoutState(): Promise<CutoutState | null> {
  return invoke('cutout_state');
}

// Rejects "space" or "net" when the model can't be fetched.
export function cutoutModelGet(): Promise<CutoutState | null> {
  return invoke('cutout_model_get');
}

export function cutoutModelDelete(): Promise<CutoutState | null> {
  return invoke('cutout_model_delete');
}

// Music generation (the Music section).
export function musicgenAvailable(): Promise<boolean> {
  return invoke('musicgen_available');
}

export function musicgenDir(): Promise<string> {
  return invoke('musicgen_dir');
}

export interface MusicgenArgs {
  caption: string; duration: number; quality: string; name?: string; tag?: string; variants?: number; bpm?: number; fadeOut?: number;
}

// Progress comes as "musicgen-progress" {tag, stage, pct}; the reply carries
// `secs` and `paths` (or `path`).
export function musicgenGenerate(args: MusicgenArgs): Promise<{ secs?: number; paths?: string[]; path?: string }> {
  return invoke('musicgen_generate', { ...args });
}
