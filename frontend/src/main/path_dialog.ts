// The page's own chooser for a file or folder: where the program has no
// native one (no display), the user types the path, the home folder filled
// in, and the program checks that it names what was asked for.
import { h } from '../lib/dom';
import { setPathAsker, type PathAsk } from '../ipc';
import { checkPath } from '../commands/windows';
import { errorWords } from '../lib/error_text';

const ERRORS: Record<string, string> = {
  empty: 'Впишите путь',
  missing: 'Такого пути нет',
  not_folder: 'Это файл, а нужна папка',
  not_file: 'Это не файл — впишите путь к файлу',
  relative: 'Укажите полный путь к папке — например, ~/Apps/Corvanta Studio',
  denied: 'В эту папку нельзя записать — выберите другую',
};

function errorText(code: unknown, ask: PathAsk): string {
  if (code === 'kind') {
    const exts = ask.filters.flatMap((f) => f.extensions).map((e) => e.toUpperCase());
    return `Нужен файл ${exts.join(', ')}`;
  }
  return errorWords(typeof code === 'string' ? code : '', ERRORS, 'Не получилось проверить путь');
}

function startPath(ask: PathAsk): string {
  if (ask.defaultPath) return ask.defaultPath;
  return ask.home.endsWith('/') ? ask.home : `${ask.home}/`;
}

export function askPath(ask: PathAsk): Promise<string | null> {
  return new Promise((resolve) => {
    const field = h('input', { type: 'text', class: 'path-input', spellcheck: 'false', autocomplete: 'off', 'aria-label': 'Путь', value: startPath(ask) }) as HTMLInputElement;
    const err = h('p', { class: 'path-error', role: 'alert', hidden: true });
    const ok = h('button', { class: 'btn btn-accent', type: 'submit' }, 'Выбрать') as HTMLButtonElement;
    const done = (v: string | null) => {
      back.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(v);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.stopPropagation(); done(null); }
    };
    const submit = async (e: Event) => {
      e.preventDefault();
      ok.disabled = true;
      err.hidden = true;
      try {
        const exts = ask.filters.flatMap((f) => f.extensions);
        const path = await checkPath(field.value, ask.directory, exts);
        done(path);
      } catch (code) {
        err.textContent = errorText(code, ask);
        err.hidden = false;
        ok.disabled = false;
        field.focus();
      }
    };
    const kinds = ask.filters.flatMap((f) => f.extensions).map((x) => x.toUpperCase()).join(', ');
    const form = h('form', { class: 'dialog path-dialog', role: 'dialog', 'aria-modal': 'true', onsubmit: (e: Event) => void submit(e) },
      h('h3', {}, ask.directory ? 'Выберите папку' : 'Выберите файл'),
      h('p', { class: 'muted' }, 'Окно выбора файлов здесь недоступно — впишите путь. ', kinds ? `Подойдут файлы ${kinds}.` : ''),
      field, err,
      h('div', { class: 'row-end' },
        h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => done(null) }, 'Отмена'),
        ok));
    const back = h('div', { class: 'overlay confirm-back path-back', onclick: (e: Event) => { if (e.target === back) done(null); } }, form);
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(back);
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  });
}

export function initPathDialog(): void {
  setPathAsker(askPath);
}
