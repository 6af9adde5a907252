// Window main's answers to the quick window for its footage section: the
// search over the library, the scopes, favourites, wishes for previews, the
// tiles' updates and uses dragged out from the quick window.
import { emit, listen, convertFileSrc } from '../../ipc';
import { footagePrepare, footageView } from '../../commands/previews';
import { footageInboxStateQuiet } from './inbox_seam';
import { bumpUsed, inPlace, quickFootage, quickItem, quickWanted, toggleFav, type QuickScope } from '../../lib/footage_core';
import { store, loadFootage, watch, dataChanged, upsertItems } from './store';

interface QuickQuery { id?: number; q?: string; section?: string | null; scopes?: Record<string, QuickScope>; open?: boolean }

// Items the quick window asked about; their updates go back to it.
const watched = new Set<string>();
const WATCH_MAX = 400;

function remember(ids: string[]): void {
  for (const id of ids) {
    watched.delete(id);
    watched.add(id);
  }
  while (watched.size > WATCH_MAX) watched.delete(watched.values().next().value as string);
}

function sendItems(ids: string[]): void {
  const items = ids.map((id) => store.items.get(id)).filter((i) => !!i).map((i) => quickItem(i!, store.data, '', convertFileSrc));
  if (items.length) emit('quick-footage-item', { items }).catch(() => {});
}

export async function answerQuickQuery(p: QuickQuery): Promise<void> {
  await loadFootage();
  const scope = p.scopes?.footage ?? null;
  const r = quickFootage([...store.items.values()], p.q ?? '', scope, store.data, convertFileSrc);
  const scanning = !!store.state?.scanning && r.items.length === 0;
  remember(r.items.slice(0, 200).map((i) => i.key));
  await emit('quick-results', {
    id: p.id, q: (p.q ?? '').trim(), total: r.total, section: 'footage', vol: 1, lib: 0, lang: 'ru', sem: false,
    scanning, scope: scope ?? { k: 'all', id: '', name: '' }, items: r.items,
  }).catch(() => {});
  if (p.open) footageInboxStateQuiet();
}

function scopes(): { k: string; id: string; name: string; n: number; title: string; lvl: number }[] {
  const items = [...store.items.values()];
  const out = [] as { k: string; id: string; name: string; n: number; title: string; lvl: number }[];
  const inbox = inPlace(items, { k: 'inbox' }, store.data).length;
  if (inbox) out.push({ k: 'inbox', id: '', name: 'Недавние', n: inbox, title: 'Недавние', lvl: 0 });
  out.push({ k: 'fav', id: '', name: 'Избранное', n: inPlace(items, { k: 'fav' }, store.data).length, title: 'Избранное', lvl: 0 });
  for (const c of store.data.collections) out.push({ k: 'coll', id: c.id, name: c.name, n: inPlace(items, { k: 'coll', id: c.id }, store.data).length, title: c.name, lvl: 0 });
  for (const s of store.state?.sources ?? []) out.push({ k: 'dir', id: s.path, name: s.name, n: s.n, title: s.path, lvl: 0 });
  return out;
}

let listening = false;

export function listenQuickFootage(onGoto: () => void): void {
  if (listening) return;
  listening = true;
  listen<QuickQuery>('quick-query', ({ payload }) => {
    if (payload && payload.section === 'footage') void answerQuickQuery(payload);
  });
  listen<{ section?: string }>('quick-scopes', async ({ payload }) => {
    if (payload?.section !== 'footage') return;
    await loadFootage();
    emit('quick-scopes-res', { section: 'footage', total: [...store.items.values()].filter((i) => i.path).length, scopes: scopes() }).catch(() => {});
  });
  listen<{ key?: string; section?: string; on?: boolean }>('quick-fav', async ({ payload }) => {
    if (payload?.section !== 'footage' || typeof payload.key !== 'string') return;
    await loadFootage();
    const has = store.data.fav.includes(payload.key);
    if (has !== !!payload.on) {
      toggleFav(store.data, payload.key);
      dataChanged();
    }
  });
  listen<{ ids?: unknown }>('quick-footage-want', async ({ payload }) => {
    if (!payload) return;
    await loadFootage();
    const ids = quickWanted(payload.ids, (id) => store.items.has(id));
    remember(ids);
    const missing = ids.filter((id) => !store.items.get(id)?.poster);
    if (missing.length) footagePrepare(missing, true).catch(() => {});
  });
  listen<{ id?: string }>('quick-footage-view', async ({ payload }) => {
    if (!payload || typeof payload.id !== 'string') return;
    await loadFootage();
    const it = store.items.get(payload.id);
    if (!it || it.still) return;
    remember([it.id]);
    if (it.view || it.play_original || it.preview) { sendItems([it.id]); return; }
    if (!it.ready) { footagePrepare([it.id], true).catch(() => {}); return; }
    footageView(it.id).then((got) => upsertItems([got])).catch(() => {});
  });
  listen<{ id?: string }>('quick-footage-used', async ({ payload }) => {
    if (!payload || typeof payload.id !== 'string') return;
    await loadFootage();
    bumpUsed(store.data, payload.id, Math.floor(Date.now() / 1000));
    dataChanged();
  });
  listen<{ section?: string }>('quick-goto', ({ payload }) => {
    if (payload?.section === 'footage') onGoto();
  });
  watch((what, ids) => {
    if (what !== 'items' || !ids) return;
    const back = ids.filter((id) => watched.has(id));
    if (back.length) sendItems(back);
  });
}
