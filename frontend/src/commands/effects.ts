// The effects screen's state (where previews live, which effects are off)
// and the plug-ins screen.
import { invoke } from '../ipc';
import type { InstalledPlugin, MyPlugin } from '../lib/plugins_core';

export function getPreviewsPath(): Promise<string | null> {
  return invoke('get_previews_path');
}

export function getDisabledEffects(): Promise<unknown> {
  return invoke('get_disabled_effects');
}

// The plug-ins screen.

export function pluginsFeed(lang: string): Promise<unknown> {
  return invoke('plugins_feed', { lang });
}

export function getMyPlugins(email: string): Promise<MyPlugin[]> {
  return invoke('get_my_plugins', { email });
}

export function getInstalledPlugins(): Promise<Record<string, InstalledPlugin>> {
  return invoke('get_installed_plugins');
}

export function installPluginFromUrl(pluginId: number, version: string, archiveUrl: string): Promise<null> {
  return invoke('install_plugin_from_url', { pluginId, version, archiveUrl });
}

export function setPluginEnabled(pluginId: number, enabled: boolean): Promise<null> {
  return invoke('set_plugin_enabled', { pluginId, enabled });
}

// The effects and presets screens (hidden in this build).

export function getLibrary(aiEnabled: boolean): Promise<unknown> {
  return invoke('get_library', { aiEnabled });
}

export function setEffectEnabled(effectId: string, enabled: boolean): Promise<boolean> {
  return invoke('set_effect_enabled', { effectId, enabled });
}

export function applyPendingChanges(): Promise<number> {
  return invoke('apply_pending_changes');
}

export function getEffectCode(effectId: string): Promise<string> {
  return invoke('get_effect_code', { effectId });
}

// Answers the confirmation once Resolve took it; rejects with a code
// (resolve_closed, no_clip, ...) that applyErrorText puts in words.
export function davinciApply(effectId: string, category: string, effectType: string, effectName: string): Promise<string> {
  return invoke('davinci_apply', { effectId, category, effectType, effectName });
}

// The project panel through the bridge: "/now", "/page" {page}, "/save".
export function resolveBridge(path: string, body?: unknown): Promise<unknown> {
  return invoke('resolve_bridge', body === undefined ? { path } : { path, body });
}

export function getMyPresets(): Promise<unknown> {
  return invoke('get_my_presets');
}

// Answers the new preset's id.
export function saveMyPreset(name: string, description: string, folder: string, presetType: string, code: string): Promise<string> {
  return invoke('save_my_preset', { name, description, folder, presetType, code });
}

export function renameMyPreset(id: string, newName: string, newDescription: string, newFolder: string): Promise<unknown> {
  return invoke('rename_my_preset', { id, newName, newDescription, newFolder });
}

export function deleteMyPreset(id: string): Promise<unknown> {
  return invoke('delete_my_preset', { id });
}

export function logPresetUse(id: string): Promise<unknown> {
  return invoke('log_preset_use', { id });
}

export function setCustomPresetInstalled(id: string, installed: boolean): Promise<unknown> {
  return invoke('set_custom_preset_installed', { id, installed });
}

export function davinciApplyPreset(presetId: string): Promise<string> {
  return invoke('davinci_apply_preset', { presetId });
}

export function getPresetFolders(): Promise<unknown> {
  return invoke('get_preset_folders');
}

export function createPresetFolder(name: string): Promise<unknown> {
  return invoke('create_preset_folder', { name });
}

export function deletePresetFolder(name: string): Promise<unknown> {
  return invoke('delete_preset_folder', { name });
}

// "sync" or "replace": what the cloud sync did.
export function syncPresetsCloud(email: string): Promise<string> {
  return invoke('sync_presets_cloud', { email });
}

export function installCustomPresetToDavinci(name: string, presetType: string, code: string, folder: string): Promise<null> {
  return invoke('install_custom_preset_to_davinci', { name, presetType, code, folder });
}
