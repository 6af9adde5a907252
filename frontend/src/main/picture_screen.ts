// What the picture screens (cut-out, animation) share: the head with its
// open and paste buttons, the progress row, a picture dropped on the screen,
// the stage's checkerboard (picture_screen.css) and the page's own storage.
// Each element carries the shared `pic-*` class beside the screen's own.
import '../styles/picture_screen.css';
import { h } from '../lib/dom';
import { actButton } from '../lib/screen_controls';
import { readStorage, writeStorage } from '../lib/storage';
import { listen, openFileDialog } from '../ipc';
import { isPicture, NOT_A_PICTURE } from '../lib/cutout_core';
import { notify } from './services';

export { readStorage };

export function storeJson(key: string, value: unknown): void {
  writeStorage(key, JSON.stringify(value));
}

export function screenShown(id: string): boolean {
  const s = document.getElementById(id);
  return !!s && !s.hidden;
}

export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject('read');
    img.src = src;
  });
}

export function choosePicture(): Promise<string | null> {
  return openFileDialog([{ name: 'Картинки', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }]);
}

// The screen's title with its "open a picture" and "paste" buttons.
export function pictureHead(prefix: string, title: string, open: () => void, paste: () => void): HTMLElement {
  return h('div', { class: 'screen-head' }, h('h1', {}, title),
    h('div', { class: `pic-tools ${prefix}-tools` },
      actButton('open', 'Открыть картинку', 'folder', open, 'btn btn-accent'),
      actButton('paste', 'Вставить', 'copy', paste, 'btn btn-ghost')));
}

export interface ProgressRow {
  el: HTMLElement;
  // Hidden for null; else the bar filled to `frac` (0 to 1) beside `text`.
  show(frac: number | null, text?: string): void;
}

// A thin bar and its text, hidden until a run shows it.
export function progressRow(prefix: string): ProgressRow {
  const bar = h('div', { class: `pic-bar-fill ${prefix}-bar-fill` });
  const barText = h('span', { class: `pic-bar-text ${prefix}-bar-text` });
  const el = h('div', { class: `pic-progress ${prefix}-progress`, hidden: true },
    h('div', { class: `pic-bar ${prefix}-bar` }, bar), barText);
  return {
    el,
    show(frac, text = '') {
      el.hidden = frac === null;
      if (frac === null) return;
      bar.style.transform = `scaleX(${Number.isFinite(frac) ? Math.min(1, Math.max(0, frac)) : 0})`;
      barText.textContent = text;
    },
  };
}

// Files dropped on the desktop window while `active()`: the first picture
// among them goes to `take`, anything else is told it is no picture.
export function onPictureDrop(active: () => boolean, take: (path: string) => void): void {
  listen<{ kind: string; paths: string[] }>('cv-drop', ({ payload }) => {
    if (!active() || payload?.kind !== 'drop') return;
    const paths = payload.paths ?? [];
    const pic = paths.find((p) => isPicture(p));
    if (pic) take(pic);
    else if (paths.length) notify('error', NOT_A_PICTURE);
  });
}
