// The notice list: a notice with the text of a shown one replaces it, and at
// most three are visible (the newest two stay when a third arrives).

export type NoticeType = 'success' | 'error' | 'info' | 'update';
export interface NoticeAction { label: string; run: () => void }
export interface Notice { id: number; type: NoticeType; text: string; action: NoticeAction | null }

export const MAX_NOTICES = 3;

export function addNotice(shown: Notice[], n: Notice): { keep: Notice[]; removed: Notice[] } {
  const removed: Notice[] = [];
  let keep = shown.filter((s) => {
    if (s.text === n.text) {
      removed.push(s);
      return false;
    }
    return true;
  });
  while (keep.length > MAX_NOTICES - 1) removed.push(keep.shift()!);
  keep = [...keep, n];
  return { keep, removed };
}

export function noticeLifetime(n: Notice): number {
  return n.action ? 8000 : 4000;
}
