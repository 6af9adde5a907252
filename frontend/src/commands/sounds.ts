// The sound library: its sound analysis and the cloud statistics.
import { invoke } from '../ipc';

// Bytes the sound analysis takes on disk.
export function sfxAiCacheSize(): Promise<number> {
  return invoke('sfx_ai_cache_size');
}

export function sfxAiClear(): Promise<null> {
  return invoke('sfx_ai_clear');
}

export function syncSfxCloud(email: string): Promise<unknown> {
  return invoke('sync_sfx_cloud', { email });
}

// A section is "music" or anything else (the sound effects).
export function getSfxPaths(section: string): Promise<string[]> {
  return invoke('get_sfx_paths', { section });
}

export function addSfxPath(path: string, section: string): Promise<string[]> {
  return invoke('add_sfx_path', { path, section });
}

export function removeSfxPath(path: string, section: string): Promise<string[]> {
  return invoke('remove_sfx_path', { path, section });
}

export function getImportDir(section: string): Promise<string> {
  return invoke('get_import_dir', { section });
}

export interface SfxTrim { path?: string; lead: number; tail: number; dur: number }
export interface SfxCloudInfo {
  file: string; url: string; folder: string; dur: number; peaks: string; genres: string;
  cached: boolean; moods: string[]; bpm: number; energy: number; descr: string; kind: string;
  src: string; en: string;
}
export interface SfxFileRow {
  name: string; path: string; ext: string; score: number; last_used: number; rel: string;
  sub: string; cloud?: SfxCloudInfo; trim?: SfxTrim; added: number; dur: number;
}

export function getSfxFiles(aiEnabled: boolean, section: string): Promise<SfxFileRow[]> {
  return invoke('get_sfx_files', { aiEnabled, section });
}

// Durations the listing's cache did not have: path -> seconds.
export function sfxDurations(section: string): Promise<Record<string, number>> {
  return invoke('sfx_durations', { section });
}

export function audioProbe(paths: string[]): Promise<(number | null)[]> {
  return invoke('audio_probe', { paths });
}

export function logSfxEvent(filename: string, eventType: string, itemType?: string, legacy?: string): Promise<null> {
  return invoke('log_sfx_event', { filename, eventType, itemType, legacy });
}

export function logSfxImpressions(filenames: string[]): Promise<null> {
  return invoke('log_sfx_impressions', { filenames });
}

export function getSfxVolume(): Promise<number> {
  return invoke('get_sfx_volume');
}

export function setSfxVolume(volume: number): Promise<null> {
  return invoke('set_sfx_volume', { volume });
}

// Dragging a sound out: prepare on the button's press (a region as start and
// length in seconds), confirm once the pointer moved, cancel when it did not.
export function prepareDragSequence(path: string, cropStart?: number, cropDuration?: number, targetName?: string): Promise<null> {
  return invoke('prepare_drag_sequence', { path, cropStart, cropDuration, targetName });
}

export function confirmDrag(): Promise<null> {
  return invoke('confirm_drag');
}

export function cancelDrag(): Promise<null> {
  return invoke('cancel_drag');
}
