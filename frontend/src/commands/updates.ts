// Program updates: check, download ahead, install.
import { invoke } from '../ipc';

export interface UpdateInfo {
  version: string;
  body: string;
}

// null when this is the newest version.
export function updCheck(): Promise<UpdateInfo | null> {
  return invoke('upd_check');
}

export function updPrefetch(): Promise<null> {
  return invoke('upd_prefetch');
}

// A quiet installation restarts without asking.
export function updInstall(quiet: boolean): Promise<null> {
  return invoke('upd_install', quiet ? { quiet: true } : {});
}

// Why the last installation failed, once; null when it didn't.
export function updLastError(): Promise<string | null> {
  return invoke('upd_last_error');
}

// Seconds of idle time a test run asks for before a quiet install; null normally.
export function updTestIdle(): Promise<number | null> {
  return invoke('upd_test_idle');
}
