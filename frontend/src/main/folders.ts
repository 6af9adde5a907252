// Adding a library folder from the first-run screens and the folders panel:
// the folder dialog, then the section's source list.
import { openFolderDialog } from '../ipc';
import { addSfxPath } from '../commands/sounds';
import { footageAddSource } from '../commands/footage';
import { notify } from './services';
import { errorWords } from '../lib/error_text';

// True when a folder was added.
export async function addLibraryFolder(section: string): Promise<boolean> {
  const path = await openFolderDialog('');
  if (!path) return false;
  try {
    if (section === 'footage') await footageAddSource(path);
    else await addSfxPath(path, section);
  } catch (e) {
    notify('error', errorWords(e));
    return false;
  }
  notify('success', 'Папка добавлена');
  return true;
}
