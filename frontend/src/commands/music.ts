// Music for the timeline: a project's music job, its placement, and the
// fragment cutter of the music screen.
import { invoke } from '../ipc';

export interface MusicTrack { src?: string; id?: number; file?: string; title?: string }
export interface MusicSection {
  from?: number; to?: number; mood?: string; track?: MusicTrack | null; path?: string | null; tried?: string[];
}
export interface MusicClip { path: string; start: number | null; len: number | null; n: number; in: number | null; track: string }
export interface MusicSnapshot {
  id: string; state?: string; err?: string; err_text?: string; err_step?: string;
  running: boolean; sections?: MusicSection[]; prompts?: unknown; placed?: unknown[]; under?: number | null;
  one?: boolean; clips: MusicClip[]; dur: number | null; phrases: { start: number; end: number; text: string }[];
  preview?: { mix: string; music: string; voice: boolean }; voice_wave?: { rate: unknown; peaks: number[] };
}
// One of the user's own music files offered to the service.
export interface OwnTrack { id: number; path: string; name: string; folder: string; dur: number; tags: string }
export interface MusicProgress { id: string; stage: string; pct: number | null; text: string }
export interface SegmentCut { out: string; start: number; end: number; bpm: number; bars: number }

export function musicState(id: string): Promise<MusicSnapshot> {
  return invoke('music_state', { id });
}
export function musicRun(id: string, own: OwnTrack[], one: boolean): Promise<null> {
  return invoke('music_run', { id, own, one });
}
export function musicCancel(id: string): Promise<null> {
  return invoke('music_cancel', { id });
}
export function musicReroll(id: string, n: number): Promise<MusicSnapshot> {
  return invoke('music_reroll', { id, n });
}
export function musicRefit(id: string): Promise<null> {
  return invoke('music_refit', { id });
}
export function musicVolume(id: string, under: number): Promise<null> {
  return invoke('music_volume', { id, under });
}
export function musicPlace(id: string): Promise<MusicSnapshot> {
  return invoke('music_place', { id });
}
export function musicUnplace(id: string): Promise<MusicSnapshot> {
  return invoke('music_unplace', { id });
}
// A loop (mode "loop") or the best moment ("best") of a track, sec seconds long.
export function musicSegment(path: string, mode: 'loop' | 'best', sec: number, bpm: number | null, title: string | null): Promise<SegmentCut> {
  return invoke('music_segment', { path, mode, sec, bpm, title });
}
