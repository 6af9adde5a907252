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
