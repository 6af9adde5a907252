// Where the Corvanta library keeps its files.
import { invoke } from '../ipc';

export interface LibStore {
  path?: string;
  missing?: boolean;
  bytes?: number;
}

export function getLibStore(): Promise<LibStore | null> {
  return invoke('get_lib_store');
}

// null moves the library back inside Studio; rejects "busy" while files are in use.
export function setLibStore(path: string | null): Promise<string> {
  return invoke('set_lib_store', { path });
}
