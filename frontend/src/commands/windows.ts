// Windows and hotkeys: showing the main window, its size and look, the
// window snapshot and the global shortcuts.
import { invoke } from '../ipc';

// Pairs [which, shortcut]: 1 the main window's, 2 the quick menu's.
export type HotkeyFailure = [number, string];

export function showAtMouse(opts: { center?: boolean } = {}): Promise<null> {
  return invoke('show_at_mouse', { ...opts });
}

export function rememberWindowSize(): Promise<null> {
  return invoke('remember_window_size');
}

export function setWindowTransparent(transparent: boolean): Promise<null> {
  return invoke('set_window_transparent', { transparent });
}

// The window as a base64 BMP.
export function captureWindow(): Promise<string | null> {
  return invoke('capture_window');
}

export function hotkeyFailures(): Promise<HotkeyFailure[] | null> {
  return invoke('hotkey_failures');
}

export function getCurrentShortcut(): Promise<string> {
  return invoke('get_current_shortcut');
}

export function updateShortcut(shortcutStr: string): Promise<null> {
  return invoke('update_shortcut', { shortcutStr });
}

export function getQuickShortcut(): Promise<string> {
  return invoke('get_quick_shortcut');
}

export function updateQuickShortcut(shortcutStr: string): Promise<null> {
  return invoke('update_quick_shortcut', { shortcutStr });
}

export function getCenterOnScreen(): Promise<boolean> {
  return invoke('get_center_on_screen');
}

export function setCenterOnScreen(enabled: boolean): Promise<null> {
  return invoke('set_center_on_screen', { enabled });
}

// Whether this desktop has global shortcuts at all (X11), and why not.
export function hotkeyState(): Promise<{ available: boolean; reason: string } | null> {
  return invoke('hotkey_state');
}

// The quick window.
export function quickHide(): Promise<null> {
  return invoke('quick_hide');
}

export function quickExpand(): Promise<null> {
  return invoke('quick_expand');
}

export function quickIsFront(): Promise<boolean> {
  return invoke('quick_is_front');
}

// The pointer in this window's logical pixels, or null when unknown.
export function cursorInWindow(): Promise<[number, number] | null> {
  return invoke('cursor_in_window');
}

// A path typed into the page's own chooser, checked for the kind asked for:
// the absolute path, or "empty", "missing", "not_folder", "not_file", "kind".
export function checkPath(path: string, directory: boolean, extensions: string[]): Promise<string> {
  return invoke('check_path', { path, directory, extensions });
}
