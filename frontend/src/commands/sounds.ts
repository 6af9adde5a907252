// The sound library: its sound analysis and the cloud statistics.
import { invoke } from '../ipc';

// Bytes the sound analysis takes on disk.
export function sfxAiCacheSize(): Promise<number> {
  return invoke('sfx_ai_cache_size');
}

export function sfxAiClear(): Promise<null> {
  return invoke('sfx_ai_clear');
}

export function syncSfxCloud(email: string): Promise<unknown> {
  return invoke('sync_sfx_cloud', { email });
}
