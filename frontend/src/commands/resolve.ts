// DaVinci Resolve: whether it is there, the automatic connection (none on
// Linux: Resolve runs no Workflow Integration plug-in there), the render
// watch and its notifications.
import { invoke } from '../ipc';

export interface WiAutoconnect {
  available?: boolean;
  on?: boolean;
}

export interface DavinciState {
  state?: string;
  rendering?: boolean;
  project?: string;
  on?: boolean;
}

export interface RenderNotice {
  title: string;
  body: string;
  sub: string | null;
  folder: string | null;
  popup: boolean;
  sound: string | null;
  btn: string;
}

// What each Telegram action answers.
export interface TgReplies {
  link: { url?: string };
  status: { linked?: boolean; name?: string };
  test: unknown;
  unlink: unknown;
  send: unknown;
}

export function isDavinciPresent(): Promise<boolean> {
  return invoke('is_davinci_present');
}

export function wiAutoconnectState(): Promise<WiAutoconnect | null> {
  return invoke('wi_autoconnect_state');
}

export function renderWatchSet(on: boolean): Promise<DavinciState | null> {
  return invoke('render_watch_set', { on });
}

export function notifyShow(n: RenderNotice): Promise<null> {
  return invoke('notify_show', { ...n });
}

// Rejects with a short code ("blocked", "not_linked", "telegram", "net", …).
export function notifyTg<A extends keyof TgReplies>(a: A, lang: string, data?: unknown): Promise<TgReplies[A] | null> {
  return invoke('notify_tg', data === undefined ? { a, lang } : { a, lang, data });
}

// The Resolve status for the community column (whether a render runs).
export function statusWatchSet(on: boolean): Promise<DavinciState | null> {
  return invoke('status_watch_set', { on });
}

// Whole seconds since the last keyboard or mouse input.
export function sysIdleSecs(): Promise<number> {
  return invoke('sys_idle_secs');
}
