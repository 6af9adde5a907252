// Overlays (dialogs and panels) stacked over the frame; Escape closes the top one.
import { h } from '../lib/dom';
import { icon } from '../lib/icons';

export interface OverlayHandle { el: HTMLElement; close(): void; closed: boolean }
interface Opts { cls?: string; onClose?: () => void; closeOnBackdrop?: boolean; label?: string; closeButton?: boolean }

const stack: OverlayHandle[] = [];

export function openOverlay(body: HTMLElement, opts: Opts = {}): OverlayHandle {
  const card = h('div', { class: `dialog ${opts.cls ?? ''}`, role: 'dialog', 'aria-modal': 'true', 'aria-label': opts.label ?? null, tabindex: -1 });
  if (opts.closeButton !== false) {
    card.appendChild(h('button', { class: 'dialog-x', type: 'button', 'aria-label': 'Закрыть', onclick: () => handle.close() }, icon('close')));
  }
  card.appendChild(body);
  const back = h('div', { class: 'overlay' }, card);
  const handle: OverlayHandle = {
    el: card,
    closed: false,
    close() {
      if (handle.closed) return;
      handle.closed = true;
      const i = stack.indexOf(handle);
      if (i >= 0) stack.splice(i, 1);
      back.classList.add('leaving');
      setTimeout(() => back.remove(), 160);
      opts.onClose?.();
      document.body.classList.toggle('has-overlay', stack.length > 0);
    },
  };
  if (opts.closeOnBackdrop !== false) {
    back.addEventListener('mousedown', (e) => {
      if (e.target === back) handle.close();
    });
  }
  stack.push(handle);
  document.body.appendChild(back);
  document.body.classList.add('has-overlay');
  // Keyboard users land inside the dialog and go back where they were.
  const before = document.activeElement as HTMLElement | null;
  const first = body.querySelector<HTMLElement>('input:not([disabled]), select, textarea, button:not([disabled]), [tabindex]:not([tabindex="-1"])');
  (first ?? card).focus({ preventScroll: true });
  const closeBase = handle.close;
  handle.close = () => {
    const wasOpen = !handle.closed;
    closeBase();
    if (wasOpen && before?.isConnected) before.focus({ preventScroll: true });
  };
  return handle;
}

export function anyOverlayOpen(): boolean {
  return stack.length > 0;
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !stack.length) return;
  if ((e.target as HTMLElement | null)?.closest?.('.recording')) return;
  stack[stack.length - 1].close();
  e.preventDefault();
});
