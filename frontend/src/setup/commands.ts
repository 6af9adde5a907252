// The installer's commands (its own table, setup/installer/program.cpp): one
// typed wrapper each.
import { invoke } from '../ipc';

export interface SetupInfo {
  version: string;
  dir: string;
  installed: string | null;
}

export function info(): Promise<SetupInfo> {
  return invoke('info');
}

export function ready(): Promise<null> {
  return invoke('ready');
}

export function pickDir(current: string): Promise<string | null> {
  return invoke('pick_dir', { current });
}

export function install(dir: string): Promise<null> {
  return invoke('install', { dir });
}

export function launch(dir: string): Promise<null> {
  return invoke('launch', { dir });
}
