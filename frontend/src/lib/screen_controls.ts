// Controls the tool screens build alike: an action button with its icon,
// found by its data-act, and a segment group whose pressed button follows
// the user's pick.
import { h } from './dom';
import { icon } from './icons';

export function actButton(act: string, label: string, ic: string, run: () => void, cls = 'btn'): HTMLButtonElement {
  return h('button', { class: cls, type: 'button', 'data-act': act, onclick: run }, icon(ic), label) as HTMLButtonElement;
}

// One button per option, each carrying its value as `data-<key>`; a click
// hands the value to `pick` and then marks that button alone.
export function segButtons<T extends string>(label: string, key: string, options: [T, string][], current: T, pick: (v: T) => void): HTMLElement {
  const seg = h('div', { class: 'seg', role: 'group', 'aria-label': label });
  for (const [value, text] of options) {
    const b = h('button', { class: 'seg-btn' + (current === value ? ' on' : ''), type: 'button', [`data-${key}`]: value }, text);
    b.addEventListener('click', () => {
      pick(value);
      seg.querySelectorAll('.seg-btn').forEach((x) => x.classList.toggle('on', x === b));
    });
    seg.append(b);
  }
  return seg;
}
