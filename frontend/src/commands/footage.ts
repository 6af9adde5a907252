// The footage library.
import { invoke } from '../ipc';

export function footageAddSource(path: string): Promise<unknown> {
  return invoke('footage_add_source', { path });
}
