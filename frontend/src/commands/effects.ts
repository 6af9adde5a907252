// The effects screen's state: where previews live, which effects are off.
import { invoke } from '../ipc';

export function getPreviewsPath(): Promise<string | null> {
  return invoke('get_previews_path');
}

export function getDisabledEffects(): Promise<unknown> {
  return invoke('get_disabled_effects');
}
