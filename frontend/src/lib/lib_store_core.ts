// What the page says when the Library could not move: the back end's own
// sentence for a folder it refuses, its meanings of "busy" and "link", and
// never an operating system's text.
import { failText } from './error_text';

export const LIB_MOVE_LEAD = 'Не получилось перенести Библиотеку';

const LIB_MOVE_WORDS: Record<string, string> = {
  busy: 'Часть файлов занята — закройте DaVinci и попробуйте ещё раз',
  // the folder's disk keeps no links to folders (a card's FAT, a share)
  link: 'диск этой папки не подходит — выберите папку на другом диске',
};

export function libMoveErrorText(e: unknown): string {
  return e === 'busy' ? LIB_MOVE_WORDS.busy : failText(LIB_MOVE_LEAD, e, LIB_MOVE_WORDS);
}
