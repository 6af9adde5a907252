// The footage screen's state in the page: the footage state record, the
// items by id, and the page data kept in footage.json (saved 600 ms after
// the last change). Events keep it current while the screen is closed.
import { listen } from '../../ipc';
import * as lib from '../../commands/footage';
import { cleanPageData, progressShare, type FootItem, type FootageState, type PageData } from '../../lib/footage_core';

export const SAVE_DELAY_MS = 600;

export const store = {
  loaded: false,
  state: null as FootageState | null,
  items: new Map<string, FootItem>(),
  data: cleanPageData(null) as PageData,
  // Item id -> share done of its running preview job (0..1).
  progress: new Map<string, number>(),
};

type Change = 'state' | 'items' | 'data' | 'progress';
const watchers = new Set<(what: Change, ids?: string[]) => void>();

// Called on every change; answers the function that stops it.
export function watch(fn: (what: Change, ids?: string[]) => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

function tell(what: Change, ids?: string[]): void {
  for (const fn of watchers) {
    try { fn(what, ids); } catch { /* one bad view must not stop the others */ }
  }
}

function isItem(v: unknown): v is FootItem {
  return !!v && typeof v === 'object' && typeof (v as FootItem).id === 'string' && !!(v as FootItem).id;
}

export function upsertItems(list: unknown[]): string[] {
  const ids: string[] = [];
  for (const v of list) {
    if (!isItem(v)) continue;
    store.items.set(v.id, v);
    ids.push(v.id);
  }
  if (ids.length) tell('items', ids);
  return ids;
}

export function mergeState(s: unknown): void {
  if (!s || typeof s !== 'object') return;
  store.state = { ...(store.state ?? {}), ...(s as FootageState) } as FootageState;
  tell('state');
}

let loading: Promise<void> | null = null;

// First opening (or the first quick query for footage): state, page data
// and items together.
export function loadFootage(): Promise<void> {
  if (!loading) {
    loading = (async () => {
      const [st, data, items] = await Promise.all([
        lib.footageState().catch(() => null),
        lib.footageDataGet().catch(() => null),
        lib.footageItems().catch(() => []),
      ]);
      store.data = cleanPageData(data);
      if (st) mergeState(st);
      store.items.clear();
      upsertItems(Array.isArray(items) ? items : []);
      store.loaded = true;
      tell('data');
    })();
  }
  return loading;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

// A change of favourites, collections, uses or view settings.
export function dataChanged(): void {
  tell('data');
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    lib.footageDataSet(store.data).catch(() => {});
  }, SAVE_DELAY_MS);
}

export function refreshState(): void {
  lib.footageState().then(mergeState).catch(() => {});
}

let listening = false;

export function listenFootage(): void {
  if (listening) return;
  listening = true;
  listen<FootageState>('footage-state', ({ payload }) => mergeState(payload));
  listen<{ items?: unknown[] }>('footage-items', ({ payload }) => {
    if (!payload || !Array.isArray(payload.items)) return;
    // A changed item has finished its job (or given up on it).
    const done = upsertItems(payload.items).filter((id) => store.progress.delete(id));
    if (done.length) tell('progress', done);
  });
  listen<{ id?: unknown; pct?: unknown }>('footage-progress', ({ payload }) => {
    const share = progressShare(payload?.pct);
    if (typeof payload?.id !== 'string' || share === null) return;
    if (share >= 1) store.progress.delete(payload.id);
    else store.progress.set(payload.id, share);
    tell('progress', [payload.id]);
  });
  listen<{ ids?: unknown[] }>('footage-removed', ({ payload }) => {
    if (!payload || !Array.isArray(payload.ids)) return;
    const gone = payload.ids.filter((x): x is string => typeof x === 'string' && store.items.delete(x));
    for (const id of gone) store.progress.delete(id);
    if (gone.length) tell('items', gone);
  });
  listen<{ mods?: { id: string; status: string }[] }>('modules-progress', ({ payload }) => {
    if (payload?.mods?.some((m) => m.id === 'engine' && m.status === 'ok') && store.loaded) refreshState();
  });
}

export function item(id: string): FootItem | undefined {
  return store.items.get(id);
}
