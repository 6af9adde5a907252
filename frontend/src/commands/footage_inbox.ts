// The footage inbox, clipboard pictures, screen clipping and stock footage.
import { invoke } from '../ipc';

export interface InboxState {
  project: string; guess: string; asked: boolean; order: string; clip: boolean; own: string;
  clip_to: string; shots: string[]; dl: string; desk: string; msg: string[]; dirs: string[];
  off: string[]; days: number;
  // The project has a timeline open: without one there is no folder to guess.
  timeline?: boolean;
}

export interface InboxItem {
  id: string; path: string; name: string; source: string; ext: string; size: number;
  mtime: number; still: boolean; poster: string; inbox: string; at: number;
}

export function footageInboxState(): Promise<InboxState> {
  return invoke('footage_inbox_state', {});
}
export function footageInboxPass(): Promise<null> {
  return invoke('footage_inbox_state', { pass: true });
}
export function footageInboxSource(kind: string, on: boolean): Promise<null> {
  return invoke('footage_inbox_source', { kind, on });
}
export function footageInboxClip(on: boolean): Promise<null> {
  return invoke('footage_inbox_clip', { on });
}
export function footageInboxAddDir(path: string): Promise<null> {
  return invoke('footage_inbox_add_dir', { path });
}
export function footageInboxRmDir(path: string): Promise<null> {
  return invoke('footage_inbox_rm_dir', { path });
}
export function footageInboxOrder(project: string, path: string): Promise<null> {
  return invoke('footage_inbox_order', { project, path });
}
export function footageInboxHide(ids: string[]): Promise<null> {
  return invoke('footage_inbox_hide', { ids });
}
export function footageInboxUnhide(ids: string[]): Promise<null> {
  return invoke('footage_inbox_unhide', { ids });
}
export function footageInboxDrop(paths: string[]): Promise<number> {
  return invoke('footage_inbox_drop', { paths });
}
export function footageInboxCopy(id: string): Promise<string> {
  return invoke('footage_inbox_copy', { id });
}
// Every footage item; the inbox keeps those whose source is "inbox".
export function inboxFootageItems(): Promise<InboxItem[]> {
  return invoke('footage_items', {});
}
export function clipImage(): Promise<{ sig: string; png: string } | null> {
  return invoke('clip_image', {});
}
export function snipCapture(): Promise<string> {
  return invoke('snip_capture', {});
}
export function footageStockSearch(q: string, page: number, order: string): Promise<unknown> {
  return invoke('footage_stock_search', { q, page, order });
}
export function footageStockPrep(id: string, url: string): Promise<unknown> {
  return invoke('footage_stock_prep', { id, url });
}
export function footageStockDl(id: string, url: string, name: string, size: number): Promise<string> {
  return invoke('footage_stock_dl', { id, url, name, size });
}
export function footageSetStockRoute(route: string): Promise<unknown> {
  return invoke('footage_set_stock_route', { route });
}
