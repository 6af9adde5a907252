// The installer's commands (its own table, setup/installer/program.cpp): one
// typed wrapper each.
import { invoke } from '../ipc';

export interface SetupInfo {
  version: string;
  dir: string;
  installed: string | null;
  // The GL renderer of the window's display: '' when it opens no GL at all,
  // null without a window (the page is in a browser).
  renderer?: string | null;
}

export function info(): Promise<SetupInfo> {
  return invoke('info');
}

export function ready(): Promise<null> {
  return invoke('ready');
}

// A folder, null on a cancel, or (no native chooser) the page's turn to ask:
// the home folder and where to start.
export type PickDirAnswer = string | null | { ask: 'page'; home: string; start: string };

export function pickDir(current: string): Promise<PickDirAnswer> {
  return invoke('pick_dir', { current });
}

export function install(dir: string): Promise<null> {
  return invoke('install', { dir });
}

// Headless, the address of the program's page to go on to.
export function launch(dir: string): Promise<{ url?: string } | null> {
  return invoke('launch', { dir });
}
