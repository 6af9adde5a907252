// The plug-ins screen without the page: the user's plug-ins joined with
// what is installed, the version to install, and the feed's items.

export interface PluginVersion { version: string; archive_url: string; is_latest: boolean }
export interface MyPlugin { id: number; title: string; version: string; archive_url: string; image_url: string | null; versions: PluginVersion[] }
export interface InstalledPlugin { version: string; enabled: boolean; drfx_files: string[] }
export interface FeedItem { id: string; name: string; poster: string; video: string; owned: boolean; url: string }

export type PluginState = 'install' | 'update' | 'on' | 'off';
export interface PluginRow { id: number; title: string; image: string | null; version: string; archiveUrl: string; installedVersion: string | null; state: PluginState }

// The release marked newest, else the plug-in's own fields; none without an
// archive address.
export function latestRelease(p: MyPlugin): { version: string; archiveUrl: string } | null {
  const marked = (p.versions ?? []).find((v) => v.is_latest && v.archive_url);
  if (marked) return { version: marked.version, archiveUrl: marked.archive_url };
  if (p.archive_url) return { version: p.version, archiveUrl: p.archive_url };
  const any = (p.versions ?? []).find((v) => v.archive_url);
  return any ? { version: any.version, archiveUrl: any.archive_url } : null;
}

export function pluginRows(mine: MyPlugin[], installed: Record<string, InstalledPlugin>): PluginRow[] {
  const seen = new Set<number>();
  const rows: PluginRow[] = [];
  for (const p of mine) {
    if (seen.has(p.id)) continue;
    seen.add(p.id);
    const release = latestRelease(p);
    const have = installed[String(p.id)] ?? null;
    let state: PluginState = 'install';
    if (have) state = release && release.version && have.version !== release.version ? 'update' : have.enabled ? 'on' : 'off';
    rows.push({
      id: p.id, title: p.title, image: safeImage(p.image_url), version: release?.version ?? '', archiveUrl: release?.archiveUrl ?? '',
      installedVersion: have ? have.version : null, state,
    });
  }
  return rows;
}

// Only web pictures: a list from the network never points the page at a
// local file or a script.
export function safeImage(url: unknown): string | null {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : null;
}

export function safeLink(url: unknown): string | null {
  return typeof url === 'string' && /^https:\/\//i.test(url) ? url : null;
}

// The feed's items in its order; anything that is not an item is left out.
// The shop's items, or null when the reply is not a feed at all (no "items"
// list): that is the service answering something unexpected, not an empty shop.
export function feedItems(feed: unknown): FeedItem[] | null {
  if (!feed || typeof feed !== 'object' || !Array.isArray((feed as { items?: unknown }).items)) return null;
  const items = (feed as { items: unknown[] }).items;
  const out: FeedItem[] = [];
  for (const raw of items) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const name = typeof r.name === 'string' ? r.name : typeof r.title === 'string' ? r.title : '';
    if (!name) continue;
    out.push({
      id: String(r.id ?? name), name, poster: safeImage(r.poster) ?? '', video: safeImage(r.video) ?? '', owned: r.owned === true,
      url: safeLink(r.url) ?? safeLink(r.buy_url) ?? '',
    });
  }
  return out;
}

export function feedLang(uiLang: string | null | undefined): string {
  return uiLang === 'en' ? 'en' : 'ru';
}
