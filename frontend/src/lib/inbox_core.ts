// The message inbox: which items are new, and the links in a message.
export interface InboxItem { id: number; text: string; at: number }

export const SITE_HOST = 'corvanta.studio';

export function acceptItems(items: unknown, seen: Set<number>): InboxItem[] {
  if (!Array.isArray(items)) return [];
  const out: InboxItem[] = [];
  for (const raw of items) {
    if (!raw || typeof raw !== 'object') continue;
    const it = raw as Record<string, unknown>;
    if (typeof it.id !== 'number' || !Number.isFinite(it.id)) continue;
    if (typeof it.text !== 'string' || !it.text.trim()) continue;
    if (seen.has(it.id)) continue;
    seen.add(it.id);
    out.push({ id: it.id, text: it.text.slice(0, 2000), at: typeof it.at === 'number' ? it.at : 0 });
  }
  return out;
}

export type Piece = { text: string } | { text: string; href: string };

function isSiteUrl(u: string): boolean {
  try {
    const url = new URL(u);
    const host = url.hostname.toLowerCase();
    return (url.protocol === 'https:' || url.protocol === 'http:') && (host === SITE_HOST || host.endsWith('.' + SITE_HOST));
  } catch {
    return false;
  }
}

// Splits a message into plain text and links to the service's own site;
// trailing punctuation is not part of a link.
export function linkify(text: string): Piece[] {
  const out: Piece[] = [];
  const re = /(?:https?:\/\/|www\.)[^\s<>"«»]+/gi;
  let last = 0;
  for (const m of text.matchAll(re)) {
    let url = m[0];
    const trail = /[.,;:!?)\]}'"…]+$/.exec(url);
    if (trail) url = url.slice(0, url.length - trail[0].length);
    const href = url.toLowerCase().startsWith('www.') ? `https://${url}` : url;
    if (!url || !isSiteUrl(href)) continue;
    if (m.index! > last) out.push({ text: text.slice(last, m.index) });
    out.push({ text: url, href });
    last = m.index! + url.length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

// The "created at" time may come in seconds or milliseconds.
export function toMs(at: number): number {
  return at > 0 && at < 1e12 ? at * 1000 : at;
}
