// The frameless window's own chrome: a strip that moves the window and the
// minimise, maximise and close buttons. The title bar and the sign-in screen
// (which covers the title bar) both carry it.
import { h } from '../lib/dom';
import { icon } from '../lib/icons';
import { currentWindow } from '../ipc';

// The shell takes over a left-button press as a window move.
export function dragStrip(cls: string): HTMLElement {
  const win = currentWindow();
  return h('div', {
    class: cls,
    onmousedown: (e: Event) => { if ((e as MouseEvent).button === 0) void win.startDragging(); },
    ondblclick: () => void win.toggleMaximize(),
  });
}

export function windowButtons(): HTMLElement {
  const win = currentWindow();
  return h('div', { class: 'winbtns' },
    h('button', { class: 'winbtn', type: 'button', title: 'Свернуть', 'aria-label': 'Свернуть', onclick: () => win.minimize() }, icon('minimize')),
    h('button', { class: 'winbtn', type: 'button', title: 'Развернуть', 'aria-label': 'Развернуть', onclick: () => win.toggleMaximize() }, icon('maximize')),
    h('button', { class: 'winbtn winbtn-close', type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть', onclick: () => win.hide() }, icon('close')));
}
