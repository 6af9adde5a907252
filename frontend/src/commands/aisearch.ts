// The sound library's AI search: the helper's search service (index, load,
// searches, names, pause, cancel, forget) and the web service's smart
// search of the cloud music library. sfx_ai_cache_size and sfx_ai_clear
// are in sounds.ts.
import { invoke } from '../ipc';

// [path, score]
export type AiHit = [string, number];

export interface AiSearchReply {
  ok: true;
  items: AiHit[];
  [key: string]: unknown;
}

export interface SfxQueryExpansion {
  en: string[];
  neg: string[];
  len: string;
  kind: string;
}

export interface SfxAiSearchReply extends AiSearchReply {
  qx: boolean;
  qxd: SfxQueryExpansion | null;
}

// items: sounds [path, seconds, _, _, kind, _]; music [path, seconds,
// moods, genres, bpm, energy, instruments]. roots: [folder, files, indexed].
export interface AiLoadReply {
  ok: true;
  items: unknown[][];
  roots: [string, number, number][];
  [key: string]: unknown;
}

export interface AiNamesReply {
  ok: true;
  items: Record<string, [string, ...unknown[]][]>;
  [key: string]: unknown;
}

// [cloud file name, score or null, note]
export type SmartMusicRow = [string, number | null, string];

export function sfxAiAvailable(): Promise<boolean> {
  return invoke('sfx_ai_available');
}

export function sfxAiSearch(text: string, limit?: number, fast?: boolean): Promise<SfxAiSearchReply> {
  return invoke('sfx_ai_search', { text, limit, fast });
}

export function sfxAiSimilar(path: string, limit?: number): Promise<AiSearchReply> {
  return invoke('sfx_ai_similar', { path, limit });
}

export function musicAiSearch(text: string, limit?: number): Promise<AiSearchReply> {
  return invoke('music_ai_search', { text, limit });
}

export function musicAiSimilar(path: string, limit?: number): Promise<AiSearchReply> {
  return invoke('music_ai_similar', { path, limit });
}

// Fails with "cancelled" when sfxAiCancel ended the run.
export function sfxAiIndex(roots?: string[], music?: boolean, only?: string[]): Promise<unknown> {
  return invoke('sfx_ai_index', { roots, music, only });
}

export function sfxAiLoad(roots: string[], music?: boolean): Promise<AiLoadReply> {
  return invoke('sfx_ai_load', { roots, music });
}

export function sfxAiNames(paths: string[]): Promise<AiNamesReply> {
  return invoke('sfx_ai_names', { paths });
}

export function sfxAiForget(path: string, music?: boolean): Promise<unknown> {
  return invoke('sfx_ai_forget', { path, music });
}

export function sfxAiPause(paused: boolean): Promise<unknown> {
  return invoke('sfx_ai_pause', { paused });
}

export function sfxAiCancel(): Promise<unknown> {
  return invoke('sfx_ai_cancel');
}

export function musicSmartSearch(mode: string, q?: string, deep?: boolean, file?: string): Promise<SmartMusicRow[]> {
  return invoke('music_smart_search', { mode, q, deep, file });
}
