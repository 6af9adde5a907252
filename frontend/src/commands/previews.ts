// Footage previews: the worker's queues, views and scrub sheets on demand,
// the preview cache.
import { invoke } from '../ipc';

export function footagePrepare(ids: string[], front: boolean): Promise<null> {
  return invoke('footage_prepare', { ids, front });
}

export function footageLoop(ids: string[]): Promise<null> {
  return invoke('footage_loop', { ids });
}

export function footagePrepareAll(on: boolean): Promise<null> {
  return invoke('footage_prepare_all', { on });
}

export function footageAvailable(): Promise<boolean> {
  return invoke('footage_available', {});
}

// The item (FootItem) with its `view`; fails with "no_item", "still",
// "timeout", "not_installed" or the engine's text.
export function footageView(id: string): Promise<Record<string, unknown>> {
  return invoke('footage_view', { id });
}

// The item with its `scrub` sheet; the same failures.
export function footageScrub(id: string): Promise<Record<string, unknown>> {
  return invoke('footage_scrub', { id });
}

export function footageSetCacheLimit(gb: number): Promise<null> {
  return invoke('footage_set_cache_limit', { gb });
}

// Bytes freed.
export function footageCacheClear(): Promise<number> {
  return invoke('footage_cache_clear', {});
}

// A folder's media files with the posters already known: rows {id, path,
// name, dir, ext, size, still, poster}; fails with "Папка не найдена".
export function footagePeek(path: string): Promise<unknown[]> {
  return invoke('footage_peek', { path });
}

// Posters for loose files; each path is answered by a "footage-thumb" event.
export function footageThumbs(paths: string[]): Promise<null> {
  return invoke('footage_thumbs', { paths });
}

export function footageThumbsCancel(): Promise<null> {
  return invoke('footage_thumbs_cancel', {});
}
