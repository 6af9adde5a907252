// The link downloader: its state, download folder and tools.
import { invoke } from '../ipc';

export interface LdItem {
  id: string;
  key: string;
  url: string;
  site: string;
  title: string;
  channel: string;
  thumb: string;
  duration: number;
  quality: number;
  label: string;
  audio_only: boolean;
  from: number | null;
  to: number | null;
  state: 'queued' | 'tools' | 'download' | 'mux' | 'done' | 'error' | 'canceled' | string;
  stage: string;
  pct: number;
  speed: number;
  eta: number;
  got: number;
  total: number;
  path: string;
  size: number;
  err: string;
  err_text: string;
  at: number;
  done_at: number;
  why: string;
  name: string;
}

// Also the payload of "linkdl-tools".
export interface LinkToolsStatus {
  ready: boolean;
  installing: boolean;
  pct: number;
  ytdlp: string;
  err: string;
  // The system's yt-dlp runs: ours could not be fetched (its updates are the package manager's).
  system?: boolean;
  // Why ours could not be installed the last time it was tried.
  why?: string;
}

export interface LinkState {
  dir: string;
  tools: LinkToolsStatus;
  engine: boolean;
  items: LdItem[];
}

// A rejected call carries this as JSON text (except the plain codes).
export interface LinkErrorReply {
  err: string;
  err_text: string;
  why: string;
}

export function linkdlState(): Promise<LinkState> {
  return invoke('linkdl_state');
}

// Rejects with "bad_path" for a folder that is not absolute or can't be made.
export function linkdlSetDir(path: string): Promise<LinkState> {
  return invoke('linkdl_set_dir', { path });
}

export function linkdlToolsUpdate(): Promise<LinkState> {
  return invoke('linkdl_tools_update');
}

export interface LinkQuality {
  h: number;
  label: string;
  fps: number;
  size: number;
  recode: boolean;
  recode_sec: number;
}

export interface LinkAudio {
  abr: number;
  size: number;
  codec: string;
}

export interface LinkProbe {
  key: string;
  url: string;
  site: string;
  title: string;
  channel: string;
  duration: number;
  thumb: string;
  webpage_url: string;
  qualities: LinkQuality[];
  audio: LinkAudio | null;
  has_storyboard: boolean;
  // A format the preview plays (HLS and DASH alone have none).
  has_preview?: boolean;
}

// Rejects with a LinkErrorReply text ("bad_url", "no_tools", a tool failure).
export function linkdlProbe(url: string): Promise<LinkProbe> {
  return invoke('linkdl_probe', { url });
}

export interface LinkStoryboard {
  sheets: string[]; // local paths; "" for a sheet that did not arrive
  cols: number;
  rows: number;
  fw: number;
  fh: number;
  n: number;
  interval: number;
}

// Rejects with a LinkErrorReply text ("gone" asks for the link again).
export function linkdlStoryboard(key: string): Promise<LinkStoryboard> {
  return invoke('linkdl_storyboard', { key });
}

export interface LinkPreview {
  url: string; // http://127.0.0.1:<port>/p/<token>/<key>
  w: number;
  h: number;
  audio: boolean;
}

// Rejects with a LinkErrorReply text ("no_preview", "gone", a probe failure).
export function linkdlPreview(key: string): Promise<LinkPreview> {
  return invoke('linkdl_preview', { key });
}

export interface StartOpts {
  quality: number;
  audio_only: boolean;
  from: number | null;
  to: number | null;
  name: string | null;
}

// Queues a download of a probed link; rejects with a LinkErrorReply text
// ("gone" when the probe is no longer kept, "unknown" for a bad segment).
export function linkdlStart(key: string, opts: StartOpts): Promise<LdItem> {
  return invoke('linkdl_start', { key, opts });
}

// Queues an item again (a finished one as a new item); rejects with "no_item".
export function linkdlRetry(id: string): Promise<LdItem> {
  return invoke('linkdl_retry', { id });
}

export function linkdlCancel(id: string): Promise<null> {
  return invoke('linkdl_cancel', { id });
}

// deleteFiles also deletes a finished item's file while it is still that item's own.
export function linkdlRemove(ids: string[], deleteFiles: boolean): Promise<null> {
  return invoke('linkdl_remove', { ids, deleteFiles });
}

export function linkdlClearHistory(): Promise<null> {
  return invoke('linkdl_clear_history');
}
