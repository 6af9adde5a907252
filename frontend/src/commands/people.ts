// The community column: the web service's community actions, avatars,
// profile tracks, and the presenter's clips.
import { invoke } from '../ipc';

export interface LiveReply { debug: boolean; live: boolean }
export interface HostFiles { dir: string; have: Record<string, string> }

export function peopleLive(on: boolean): Promise<LiveReply> {
  return invoke('people_live', { on });
}

// The service's answer; a rejection is "bad" or "net".
export function peopleApi<T = unknown>(body: Record<string, unknown>): Promise<T> {
  return invoke('people_api', { body });
}

// Another user's photo as a data URL.
export function peopleAvatar(url: string): Promise<string> {
  return invoke('people_avatar', { url });
}

// The user's own photo (a data URL), or '' to clear it.
export function peopleAvatarSet<T = unknown>(data: string): Promise<T> {
  return invoke('people_avatar_set', { data });
}

// The local path of a shared track.
export function peopleTrackCache(url: string): Promise<string> {
  return invoke('people_track_cache', { url });
}

export function peopleTrackUpload<T = unknown>(path: string, title: string): Promise<T> {
  return invoke('people_track_upload', { path, title });
}

export function hostFiles(names: string[], ext: string): Promise<HostFiles> {
  return invoke('host_files', { names, ext });
}
