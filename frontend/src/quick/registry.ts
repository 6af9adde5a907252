// How the quick page draws a section's items: sounds and music as rows
// (quick.ts), other sections register their own view here (footage tiles).
export interface QuickItem { key: string; path: string; name: string; grp?: string; [k: string]: unknown }

export interface QuickViewContext {
  selected: () => number;
  select: (i: number) => void;
  // Starts the system drag of an item (the quick page hides once it lands).
  drag: (e: PointerEvent, item: QuickItem, path: () => Promise<string | null>, onClick: () => void) => void;
  fav: (item: QuickItem, on: boolean) => void;
  volume: () => number;
}

export interface QuickSectionView {
  // Draws the items (headings included) into the list element.
  draw: (list: HTMLElement, items: QuickItem[], ctx: QuickViewContext) => void;
  // The item the arrow keys move to from `from`, or null (the list's order).
  move?: (list: HTMLElement, from: number, key: string) => number | null;
  play?: (item: QuickItem) => void;
  stop?: () => void;
}

export const quickViews: Record<string, QuickSectionView> = {};
