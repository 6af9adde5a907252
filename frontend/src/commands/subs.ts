// Subtitle projects of the Lumbrook screen: the open timeline's project,
// the list, placement, styles, the SRT text and the subtitle editor.
import { invoke } from '../ipc';

export interface SubsProject {
  id: string; dir: string; name: string; media: string; created: number; recipe: string; state: string;
  err: string; err_text: string; heuristic: boolean; dur: number | null; w: number; h: number; fps: number | null;
  out: string; mov: string; srt: string; out_mtime: number; running: boolean; kind: string; project: string;
  timeline: string; placed: string; place_err: string; lost_edits: number; look_kind: string;
}

export interface SubsTimeline { ok: boolean; err?: string; tl?: Record<string, unknown>; id?: string; proj?: SubsProject | null }
export interface SubsStatus { engine: 'ok' | 'old' | 'none'; style: boolean; dir: string; mock: boolean }
export interface StyleFont { file: string; family: string; style: string }
export interface StyleCard {
  id: string; group: string; look: string; name: string; exit: string; vfx: string; desc: string; size: string;
  card: string; frames: string[]; recipe: string; tp: unknown; fonts: StyleFont[] | null; kind: string;
}
export interface SubsProgress { id: string; stage: string; pct: number | null; text: string }

export const subsStatus = (): Promise<SubsStatus | null> => invoke('subs_status');
export const subsProjects = (): Promise<SubsProject[]> => invoke('subs_projects');
export const subsProject = (id: string): Promise<SubsProject> => invoke('subs_project', { id });
export const subsStyles = (): Promise<StyleCard[]> => invoke('subs_styles');
export const subsTimeline = (): Promise<SubsTimeline> => invoke('subs_timeline');
export const subsFrame = (): Promise<{ path: string; tc: string | null }> => invoke('subs_frame');
export const subsAttach = (): Promise<SubsProject> => invoke('subs_attach');
export const subsStart = (media: string, run: boolean): Promise<string> => invoke('subs_start', { media, run });
export const subsRestyle = (id: string, recipe: string): Promise<null> => invoke('subs_restyle', { id, recipe });
export const subsResume = (id: string): Promise<null> => invoke('subs_resume', { id });
export const subsRender = (id: string, mov: boolean): Promise<null> => invoke('subs_render', { id, mov });
export const subsCancel = (id: string): Promise<null> => invoke('subs_cancel', { id });
export const subsDelete = (id: string): Promise<null> => invoke('subs_delete', { id });
export const subsSrt = (id: string): Promise<string> => invoke('subs_srt', { id });
export const subsPlace = (id: string): Promise<SubsProject> => invoke('subs_place', { id });
export const subsUnplace = (id: string): Promise<SubsProject> => invoke('subs_unplace', { id });
export const subsEditOpen = (id: string): Promise<{ port: number }> => invoke('subs_edit_open', { id });
export const subsEditClose = (id: string): Promise<null> => invoke('subs_edit_close', { id });
export const subsEditApi = <T = unknown>(id: string, path: string, body: unknown = null): Promise<T> =>
  invoke('subs_edit_api', { id, path, body });
