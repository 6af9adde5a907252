// The controls every settings panel is built from, and what a panel may ask
// of the settings window: a clean-up when it goes, the window closed.
import { h } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { openFolderDialog } from '../../ipc';
import { notify } from '../services';
import { errorWords } from '../../lib/error_text';

let disposers: (() => void)[] = [];
let closer: () => void = () => {};

// Run when the panel that registered it is replaced or the window closes.
export function onDispose(f: () => void): void {
  disposers.push(f);
}

// For the window: the clean-ups registered since `mark` are run and dropped.
export function disposeFrom(mark = 0): void {
  for (const d of disposers.splice(mark)) d();
}

export function disposeMark(): number {
  return disposers.length;
}

export function setCloser(f: () => void): void {
  closer = f;
}

export function closeSettings(): void {
  closer();
}

export function sw(id: string, label: string, hint: string | null, get: () => Promise<boolean> | boolean, set: (v: boolean) => Promise<unknown> | void): HTMLElement {
  // Busy until the stored value is known, so neither a screen reader nor a
  // click takes the placeholder state for the setting.
  const input = h('input', { type: 'checkbox', id, role: 'switch', 'aria-busy': 'true' }) as HTMLInputElement;
  Promise.resolve().then(get).then((v) => (input.checked = !!v)).catch(() => (input.disabled = true))
    .finally(() => input.removeAttribute('aria-busy'));
  input.addEventListener('change', async () => {
    const want = input.checked;
    try {
      await set(want);
    } catch (e) {
      input.checked = !want;
      notify('error', errorWords(e));
    }
  });
  return h('label', { class: 'set-row' },
    h('div', { class: 'set-text' }, h('b', {}, label), hint ? h('span', { class: 'muted' }, hint) : null),
    h('span', { class: 'switch' }, input, h('i', {})));
}

export function row(label: string, hint: string | null, control: HTMLElement): HTMLElement {
  return h('div', { class: 'set-row' }, h('div', { class: 'set-text' }, h('b', {}, label), hint ? h('span', { class: 'muted' }, hint) : null), control);
}

export function card(title: string, ...children: (HTMLElement | null)[]): HTMLElement {
  return h('div', { class: 'card' }, h('h3', {}, title), ...children);
}

export function pathField(initial: Promise<string>, apply: (p: string) => Promise<void>): HTMLElement {
  const input = h('input', { type: 'text', class: 'path', spellcheck: 'false', 'data-user': '1' }) as HTMLInputElement;
  // What the user typed before the stored folder arrived stays.
  // A long path is cut at the field's edge: the tooltip holds all of it.
  const tip = () => { input.title = input.value; };
  input.addEventListener('input', tip);
  initial.then((p) => { if (!input.value) input.value = p; tip(); }).catch(() => {});
  const commit = async (p: string) => {
    try {
      await apply(p);
      input.value = p;
      tip();
    } catch (e) {
      // The reason is about the folder typed: nothing to report.
      notify('error', errorWords(e), false);
    }
  };
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') void commit(input.value.trim()); });
  return h('div', { class: 'row-gap path-row' }, input,
    h('button', { class: 'btn btn-sm', type: 'button', onclick: async () => {
      const p = await openFolderDialog(input.value);
      if (p) void commit(p);
      else input.focus();
    } }, icon('folder'), 'Выбрать…'));
}
