// The cloud library: the switch of a section's cloud rows, the library
// sync with the account and claims on cloud files.
import { invoke } from '../ipc';

// A section is "sfx" (the sound library) or anything else (music).
export function getSfxCloudLib(section: string): Promise<{ enabled: boolean; count: number }> {
  return invoke('get_sfx_cloud_lib', { section });
}

export function setSfxCloudLib(enabled: boolean, section: string): Promise<null> {
  return invoke('set_sfx_cloud_lib', { enabled, section });
}

// "Updated" when the account's copy replaced the local one, else "Synced".
export function syncMetadataCloud(email: string): Promise<string> {
  return invoke('sync_metadata_cloud', { email });
}

// Rejects with "bad_file", "no_login" or the service's reason.
export function reportCloudClaim(file: string): Promise<null> {
  return invoke('report_cloud_claim', { file });
}

// ---- the cloud music catalogue ----

export interface CloudMusicRow { file: string; title: string; en: string; dur: number | string; url: string; tags?: string }

// Rows for up to 20 cloud file names, in their order.
export function cloudMusicInfo(files: string[]): Promise<CloudMusicRow[]> {
  return invoke('cloud_music_info', { files });
}

// Tracks longer than 40 s, at most `limit` (and 50).
export function cloudMusicRows(limit: number): Promise<CloudMusicRow[]> {
  return invoke('cloud_music_rows', { limit });
}

// A cloud music file on disk for playing.
export function cloudMusicCache(file: string): Promise<string> {
  return invoke('cloud_music_cache', { file });
}
