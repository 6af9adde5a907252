// The desktop commands: start with the system, open files and addresses.
import { invoke } from '../ipc';

export function getAutostart(): Promise<boolean> {
  return invoke('get_autostart');
}

// Rejects "move" when the program sits where autostart can't reach it.
export function setAutostart(enabled: boolean): Promise<null> {
  return invoke('set_autostart', { enabled });
}

// What keeps autostart off, as a sentence; empty when nothing does.
export function appLocationIssue(): Promise<string> {
  return invoke('app_location_issue');
}

export function launchedByAutostart(): Promise<boolean> {
  return invoke('launched_by_autostart');
}

export function openLogs(): Promise<null> {
  return invoke('open_logs');
}

export function openUrl(url: string): Promise<null> {
  return invoke('open_url', { url });
}

// Shows the file in the system's file manager.
export function revealInExplorer(path: string): Promise<null> {
  return invoke('reveal_in_explorer', { path });
}

// Opens the folder in the system's file manager.
export function openFolder(path: string): Promise<null> {
  return invoke('open_folder', { path });
}

// Files copied in the file manager (paste with Ctrl+V).
export function clipboardFiles(): Promise<string[]> {
  return invoke('clipboard_files');
}
