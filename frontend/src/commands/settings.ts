// The settings commands: small getters and setters over the config store,
// the zoom, the tray language and log-out.
import { invoke } from '../ipc';

export function getUiFlag(key: string): Promise<boolean> {
  return invoke('get_ui_flag', { key });
}

export function setUiFlag(key: string, value: boolean): Promise<null> {
  return invoke('set_ui_flag', { key, value });
}

// The zoom the back end keeps; null when it holds no finite number.
export function getUiZoom(): Promise<number | null> {
  return invoke('get_ui_zoom');
}

// Answers the zoom actually applied (clamped to the back end's steps).
export function setUiZoom(zoom: number): Promise<number | null> {
  return invoke('set_ui_zoom', { zoom });
}

export function getAiEnabled(): Promise<boolean> {
  return invoke('get_ai_enabled');
}

export function getOnboardingDone(): Promise<boolean> {
  return invoke('get_onboarding_done');
}

export function setOnboardingDone(done: boolean): Promise<null> {
  return invoke('set_onboarding_done', { done });
}

export function getExportPath(): Promise<string> {
  return invoke('get_export_path');
}

export function setExportPath(path: string): Promise<null> {
  return invoke('set_export_path', { path });
}

// A folder of both sounds and music (added to both sections' sources).
export function addSplitPath(path: string): Promise<null> {
  return invoke('add_split_path', { path });
}

export function getSplitPaths(): Promise<string[]> {
  return invoke('get_split_paths');
}

export function setTrayLang(lang: 'ru' | 'en'): Promise<null> {
  return invoke('set_tray_lang', { lang });
}

export function logout(): Promise<null> {
  return invoke('logout');
}
