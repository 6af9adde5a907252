// The footage library.
import { invoke } from '../ipc';

export function footageAddSource(path: string): Promise<unknown> {
  return invoke('footage_add_source', { path });
}

// Every item of the library (FootItem records).
export function footageItems(): Promise<unknown[]> {
  return invoke('footage_items', {});
}

export function footageState(): Promise<unknown> {
  return invoke('footage_state', {});
}

export function footageRemoveSource(path: string): Promise<unknown> {
  return invoke('footage_remove_source', { path });
}

export function footageRescan(): Promise<null> {
  return invoke('footage_rescan', {});
}

export function footageGetExclude(path: string): Promise<string[]> {
  return invoke('footage_get_exclude', { path });
}

export function footageSetExclude(path: string, exclude: string[]): Promise<unknown> {
  return invoke('footage_set_exclude', { path, exclude });
}

export function footageAddSourceWith(path: string, exclude: string[]): Promise<unknown> {
  return invoke('footage_add_source', { path, exclude });
}

// The page's own value kept in footage.json (null when never stored).
export function footageDataGet(): Promise<unknown> {
  return invoke('footage_data_get', {});
}

export function footageDataSet(data: unknown): Promise<null> {
  return invoke('footage_data_set', { data });
}

// Folders that look like footage, found over the whole computer.
export function footageFind(): Promise<unknown[]> {
  return invoke('footage_find', {});
}

export function footageFindStop(): Promise<null> {
  return invoke('footage_find_stop', {});
}
