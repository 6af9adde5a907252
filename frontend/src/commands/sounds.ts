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

// Each source as it is now: 'present', 'empty', 'unplugged' (its drive is
// away), 'unreadable' or 'missing'.
export interface SfxSourceState { path: string; state: string }
export function getSfxSources(section: string): Promise<SfxSourceState[]> {
  return invoke('get_sfx_sources', { section });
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
  cached: boolean; moods: string[]; bpm: number; energy: number | null; descr: string; kind: string;
  src: string; en: string;
}
export interface SfxFileRow {
  name: string; path: string; ext: string; score: number; last_used: number; rel: string;
  sub: string; cloud?: SfxCloudInfo; trim?: SfxTrim; added: number; dur: number;
  // Its drive is unplugged (or its folder away): what the last read found.
  away?: boolean;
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

// A section's collections, tags, kind corrections, covers and chosen names.
export interface SfxCategory { name: string; color: string; icon: string; cover?: string }
export interface SfxMetadata {
  folders: SfxCategory[]; tags: SfxCategory[];
  folder_associations: Record<string, string[]>; tag_associations: Record<string, string[]>;
  kind_hidden: string[]; kind_overrides: Record<string, string>; disk_covers: Record<string, string>;
  names?: Record<string, string>;
}

export function loadSfxMetadata(section: string): Promise<SfxMetadata> {
  return invoke('load_sfx_metadata', { section });
}

export function saveSfxMetadata(data: SfxMetadata, section: string): Promise<null> {
  return invoke('save_sfx_metadata', { data, section });
}

// A JPEG picture in base64; answers its file name in the covers folder.
export function sfxCoverSave(data: string): Promise<string> {
  return invoke('sfx_cover_save', { data });
}

export function sfxCoversDir(): Promise<string> {
  return invoke('sfx_covers_dir');
}

export function sfxCoverDelete(name: string): Promise<null> {
  return invoke('sfx_cover_delete', { name });
}

export interface SfxImportResult {
  dir: string; added: number; same: number; failed: number;
  new_paths: string[]; paths: string[]; source_added: boolean;
}

// Progress comes as "sfx-import-progress" {done, total}.
export function sfxImportFiles(files: string[], section: string, dest?: string): Promise<SfxImportResult> {
  return invoke('sfx_import_files', { files, section, dest });
}

export function sfxImportUndo(paths: string[], section: string): Promise<number> {
  return invoke('sfx_import_undo', { paths, section });
}

export interface SfxDropScan {
  folders: { path: string; name: string; n: number; known: boolean }[];
  files: string[]; videos: number; known_files: number; skipped: number; sources: number;
  import_on: boolean; import_dir: string; long: number; short: number;
}

export function sfxDropScan(paths: string[], section: string): Promise<SfxDropScan> {
  return invoke('sfx_drop_scan', { paths, section });
}

export function sfxTrimFile(path: string): Promise<SfxTrim> {
  return invoke('sfx_trim_file', { path });
}

// Progress comes as "sfx-trim-progress" {folder, done, total}.
export function sfxTrimFolder(folder: string): Promise<{ total: number; cut: number; failed: number; saved: number }> {
  return invoke('sfx_trim_folder', { folder });
}

export function sfxTrimRevert(folder: string): Promise<null> {
  return invoke('sfx_trim_revert', { folder });
}

export function sfxTrimRevertFile(path: string): Promise<null> {
  return invoke('sfx_trim_revert_file', { path });
}

export function sfxTrimStatus(): Promise<{ folders: string[]; off: string[]; dir: string; bytes: number }> {
  return invoke('sfx_trim_status');
}

export interface AudioFindRow { path: string; name: string; parent: string; count: number; sample: string | null; likely: boolean }

// Progress comes as "audio-find-progress" {dirs, files, at}.
export function audioFind(): Promise<AudioFindRow[]> {
  return invoke('audio_find');
}

export function audioFindStop(): Promise<null> {
  return invoke('audio_find_stop');
}

export function audioFindFiles(path: string, offset: number, limit: number): Promise<{ total: number; items: { path: string; name: string; rel: string }[] }> {
  return invoke('audio_find_files', { path, offset, limit });
}

export function audioFindKind(path: string): Promise<{ kind: 'music' | 'sfx' | 'mix'; short: number; long: number }> {
  return invoke('audio_find_kind', { path });
}

// ---- the cloud library's files ----

export function cloudLibDownload(file: string, kind: string): Promise<string> {
  return invoke('cloud_lib_download', { file, kind });
}
