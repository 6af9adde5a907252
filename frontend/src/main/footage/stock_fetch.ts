// Stock clips fetched into the library: one download per clip at a time,
// shared by the stock view's button and the viewer's drag, with the
// progress of "footage-stock-dl" handed to whoever shows it.
import { listen } from '../../ipc';
import { footageStockDl } from '../../commands/footage_inbox';

export interface StockClip { id: string; url: string; name: string; size: number }

// `got` and `total` while it runs; null once it has ended, however it ended.
export type StockProgressFn = (id: string, p: { got: number; total: number } | null) => void;

const fetched = new Map<string, string>();
const running = new Map<string, Promise<string>>();
const watchers = new Set<StockProgressFn>();
const ended = new Map<string, Set<() => void>>();
let listening = false;

function tell(id: string, p: { got: number; total: number } | null): void {
  for (const fn of [...watchers]) {
    try { fn(id, p); } catch { /* one view's fault must not stop the others */ }
  }
}

function listenProgress(): void {
  if (listening) return;
  listening = true;
  listen<{ id?: string; got?: number; total?: number; done?: boolean }>('footage-stock-dl', ({ payload }) => {
    if (!payload?.id) return;
    if (payload.done) {
      for (const fn of ended.get(payload.id) ?? []) fn();
      ended.delete(payload.id);
      // The page's own download ends when its reply comes.
      if (!running.has(payload.id)) tell(payload.id, null);
      return;
    }
    tell(payload.id, { got: payload.got ?? 0, total: payload.total ?? 0 });
  });
}

export function watchStockProgress(fn: StockProgressFn): () => void {
  listenProgress();
  watchers.add(fn);
  return () => watchers.delete(fn);
}

// The file of a clip this page has downloaded, if any.
export function stockClipPath(id: string): string | undefined {
  return fetched.get(id);
}

export function isStockFetching(id: string): boolean {
  return running.has(id);
}

// A download of the same clip started elsewhere (another window) answers
// "busy": ask again once it has ended (or a second later, should its end
// have come before the answer), which then finds the file in place.
async function download(c: StockClip): Promise<string> {
  for (;;) {
    try {
      return await footageStockDl(c.id, c.url, c.name, c.size);
    } catch (e) {
      if (e !== 'busy') throw e;
    }
    await new Promise<void>((resolve) => {
      let set = ended.get(c.id);
      if (!set) ended.set(c.id, (set = new Set()));
      set.add(resolve);
      setTimeout(() => { set!.delete(resolve); resolve(); }, 1000);
    });
  }
}

// Resolves with the downloaded file's path, rejects with the error text.
export function fetchStockClip(c: StockClip): Promise<string> {
  listenProgress();
  const going = running.get(c.id);
  if (going) return going;
  const p = download(c).then((path) => {
    fetched.set(c.id, path);
    return path;
  }).finally(() => {
    running.delete(c.id);
    tell(c.id, null);
  });
  running.set(c.id, p);
  tell(c.id, { got: 0, total: c.size });
  return p;
}
