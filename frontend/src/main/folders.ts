// Adding a library folder from the first-run screens and the folders panel,
// until the sound and footage screens bring flows of their own: the folder
// dialog, then the source settings that exist.
import { openFolderDialog } from '../ipc';
import { addSplitPath } from '../commands/settings';
import { footageAddSource } from '../commands/footage';
import { notify } from './services';

// True when a folder was added.
export async function addLibraryFolder(section: string): Promise<boolean> {
  const path = await openFolderDialog('');
  if (!path) return false;
  try {
    if (section === 'footage') await footageAddSource(path);
    else await addSplitPath(path);
  } catch (e) {
    notify('error', String(e));
    return false;
  }
  notify('success', 'Папка добавлена');
  return true;
}
