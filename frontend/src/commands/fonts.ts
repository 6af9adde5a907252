// The font catalogue, installs for the user, favourites and previews.
import { invoke } from '../ipc';
import type { FontsCatalog, FontsState, PreviewFile, InstallReply, RemoveReply } from '../lib/fonts_core';

export function fontsCatalog(): Promise<FontsCatalog> {
  return invoke('fonts_catalog');
}

// True when a newer catalogue was stored (then reload it).
export function fontsCatalogRefresh(): Promise<boolean> {
  return invoke('fonts_catalog_refresh');
}

export function fontsState(): Promise<FontsState> {
  return invoke('fonts_state');
}

export function fontsFav(id: string, on: boolean): Promise<string[]> {
  return invoke('fonts_fav', { id, on });
}

export function fontsPreview(id: string, all: boolean, regular: boolean): Promise<PreviewFile[]> {
  return invoke('fonts_preview', { id, all, regular });
}

export function fontsInstall(id: string): Promise<InstallReply> {
  return invoke('fonts_install', { id });
}

export function fontsRemove(id: string): Promise<RemoveReply> {
  return invoke('fonts_remove', { id });
}

export function fontsCacheClear(): Promise<number> {
  return invoke('fonts_cache_clear');
}

export function getSystemFonts(): Promise<string[]> {
  return invoke('get_system_fonts');
}

export function getFontStyles(family: string): Promise<string[]> {
  return invoke('get_font_styles', { family });
}
