// The first-start tour: three slides, shortcuts as key caps.
import { h, clear, append } from '../lib/dom';
import { icon } from '../lib/icons';
import { getAutostart } from '../commands/desktop';
import { setUiFlag } from '../commands/settings';
import { getCurrentShortcut, getQuickShortcut, hotkeyState } from '../commands/windows';
import { startSlide } from '../lib/desktop_words';
import { openOverlay, anyOverlayOpen } from './overlay';
import { usage, hooks } from './services';
import { shortcutKeys } from '../lib/shortcut';

function caps(s: string): HTMLElement {
  return h('span', { class: 'keys' }, ...shortcutKeys(s).flatMap((k, i) => [i ? h('span', { class: 'plus' }, '+') : null, h('kbd', {}, k)]));
}

export async function openTour(from: 'first' | 'help', hasSoundFolders: () => boolean, openFinder: () => void): Promise<void> {
  const [main, quick, auto, hotkeys] = await Promise.all([
    getCurrentShortcut().catch(() => 'Alt+Q'),
    getQuickShortcut().catch(() => 'Alt+W'),
    getAutostart().catch(() => false),
    hotkeyState().catch(() => null),
  ]);
  const start = startSlide(hotkeys?.available !== false, auto);
  const slides = [
    { art: 'sparkle', title: start.title, body: [h('p', {}, start.lead), caps(main || 'Alt+Q'), start.note ? h('p', { class: 'muted' }, start.note) : null] },
    { art: 'search', title: 'Быстрое меню', body: [h('p', {}, 'Поиск звука, музыки и футажей поверх DaVinci:'), caps(quick || 'Alt+W'), h('p', { class: 'muted' }, 'Найдите и перетащите прямо на таймлайн.')] },
    { art: 'sfx', title: 'Начнём со звуков', body: [h('p', {}, 'Studio найдёт папки со звуками на компьютере и разложит их по разделам.')] },
  ];
  usage('intro_shown', from);
  let i = 0;
  let finished = false;
  const body = h('div', { class: 'tour' });
  const handle = openOverlay(body, {
    cls: 'tour-card', label: 'Знакомство',
    onClose: () => {
      document.removeEventListener('keydown', onKey);
      if (!finished) usage('intro_skip', String(i + 1));
      if (from === 'first') setUiFlag('intro_v2_seen', true).catch(() => {});
      if (from === 'first') setTimeout(() => pointerHint(hasSoundFolders), 900);
    },
  });
  const render = () => {
    clear(body);
    const s = slides[i];
    const last = i === slides.length - 1;
    append(body,
      h('div', { class: 'tour-art' }, icon(s.art, 'ic tour-ic')),
      h('h2', {}, s.title), ...s.body,
      h('div', { class: 'tour-dots' }, ...slides.map((_, k) => h('span', { class: k === i ? 'on' : '' }))),
      h('div', { class: 'row-between' },
        h('button', { class: 'btn btn-ghost', type: 'button', disabled: i === 0, onclick: () => go(-1) }, 'Назад'),
        h('button', {
          class: 'btn btn-accent', type: 'button', onclick: () => {
            if (!last) return go(1);
            finished = true;
            usage('intro_done', String(i + 1));
            handle.close();
            if (!hasSoundFolders()) openFinder();
          },
        }, last ? 'Найти звуки' : 'Дальше')));
  };
  const go = (d: number) => {
    const n = Math.min(slides.length - 1, Math.max(0, i + d));
    if (n === i) return;
    i = n;
    usage('intro_step', String(i + 1));
    render();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowRight') go(1);
    if (e.key === 'ArrowLeft') go(-1);
  };
  document.addEventListener('keydown', onKey);
  render();
}

// A pointer at the finder button while Sound FX has no folders.
export function pointerHint(hasSoundFolders: () => boolean): void {
  if (hasSoundFolders()) return;
  const target = () => document.getElementById('finderBtn');
  const hint = h('div', { class: 'hint', role: 'note' }, h('b', {}, 'Начните отсюда'), h('span', {}, 'Studio найдёт папки со звуками на компьютере'));
  document.body.appendChild(hint);
  const place = () => {
    const t = target();
    if (!t || !t.offsetParent || hasSoundFolders()) {
      hint.remove();
      clearInterval(timer);
      return;
    }
    const r = t.getBoundingClientRect();
    hint.style.left = `${r.left + r.width / 2}px`;
    hint.style.top = `${r.bottom + 12}px`;
    hint.hidden = anyOverlayOpen() || hooks.isSignInShown();
  };
  const timer = setInterval(place, 250);
  target()?.addEventListener('click', () => { hint.remove(); clearInterval(timer); }, { once: true });
  place();
}
