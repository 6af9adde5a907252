// Messages from the team: fetched in the background, shown one at a time.
import { h, clear } from '../lib/dom';
import { inboxFetch, inboxRead } from '../commands/account';
import { openUrl } from '../commands/desktop';
import { usage, hooks } from './services';
import { acceptItems, linkify, toMs, type InboxItem } from '../lib/inbox_core';
import { shortTime } from '../lib/text';
import { state } from './frame';

const seen = new Set<number>();
const queue: InboxItem[] = [];
let lastFetch = 0;
let card: HTMLElement | null = null;
let showing: number | null = null;
let nextLocal = -1;

export async function fetchInbox(force = false): Promise<void> {
  const now = Date.now();
  if (!force && now - lastFetch < 60_000) return;
  lastFetch = now;
  try {
    queue.push(...acceptItems(await inboxFetch(), seen));
  } catch {
    return;
  }
  showNext();
}

// Local messages of the page itself carry negative ids and are never reported.
export function queueLocal(text: string): void {
  queue.push({ id: nextLocal--, text: text.slice(0, 2000), at: Date.now() });
  showNext();
}

export function showNext(): void {
  if (showing !== null || !queue.length) return;
  if (!state.visible || hooks.isSignInShown()) return;
  const item = queue[0];
  showing = item.id;
  usage('admin_msg_seen', String(item.id));
  card?.remove();
  const text = h('p', { class: 'inbox-text' });
  for (const p of linkify(item.text)) {
    if ('href' in p) {
      const href = p.href;
      text.appendChild(h('a', { href: '#', onclick: (e: Event) => { e.preventDefault(); openUrl(href).catch(() => {}); } }, p.text));
    } else text.appendChild(document.createTextNode(p.text));
  }
  const more = queue.length - 1;
  card = h('div', { class: 'inbox-card', role: 'dialog', 'aria-label': 'Сообщение' },
    h('div', { class: 'inbox-head' },
      h('b', {}, 'Администратор Corvanta'),
      h('span', { class: 'muted' }, item.at ? shortTime(toMs(item.at), Date.now()) : '', more > 0 ? ` · ещё ${more}` : '')),
    text,
    h('div', { class: 'row-end' }, h('button', { class: 'btn btn-accent', type: 'button', onclick: () => done(item) }, 'Понятно')));
  document.body.appendChild(card);
}

function done(item: InboxItem): void {
  queue.shift();
  showing = null;
  if (card) { clear(card); card.remove(); card = null; }
  if (item.id > 0) inboxRead([item.id]).catch(() => {});
  showNext();
}

export function startInbox(): void {
  setTimeout(() => void fetchInbox(true), 15_000);
  setInterval(() => void fetchInbox(true), 10 * 60_000);
}
