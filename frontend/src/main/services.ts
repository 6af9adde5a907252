// Frame services every screen uses: notices, usage reporting, error reports,
// the confirmation dialog and the hooks to open the settings or the sign-in.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import * as telemetry from '../commands/telemetry';
import { addNotice, noticeLifetime, type Notice, type NoticeType } from '../lib/notices_core';
import { isExpectedError } from '../lib/error_text';

let shown: Notice[] = [];
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
const nodes = new Map<number, HTMLElement>();
// The screen each notice was raised on: it leaves with that screen.
const screens = new Map<number, string>();

function toastHost(): HTMLElement {
  let el = document.getElementById('toasts');
  if (!el) document.body.appendChild((el = h('div', { id: 'toasts', 'aria-live': 'polite' })));
  return el;
}

const TOAST_ICON: Record<NoticeType, string> = { success: 'check', error: 'error', info: 'info', update: 'update' };

function dropNotice(id: number): void {
  shown = shown.filter((n) => n.id !== id);
  screens.delete(id);
  clearTimeout(timers.get(id));
  timers.delete(id);
  const el = nodes.get(id);
  nodes.delete(id);
  if (el) {
    el.classList.add('leaving');
    setTimeout(() => el.remove(), 180);
  }
}

export type ActionArg = { label: string; run: () => void } | false | undefined;

// A command of a part of the program that is not built yet.
export function isMissingCommand(e: unknown): boolean {
  return typeof e === 'string' && /^command \S+ not found$/.test(e);
}

// Error notices get a "report" action unless the caller passes false or the
// error is a known state of things (no network, a model not downloaded).
export function notify(type: NoticeType, text: string, action?: ActionArg): void {
  showNotice(type, text, action);
}

// A notice to take away once its work ended (its id for `dismissNotice`).
export function notifyBusy(text: string): number {
  return showNotice('info', text, false);
}

function showNotice(type: NoticeType, text: string, action?: ActionArg): number {
  // A part of the program that is not built yet is no fault to report.
  if (type === 'error' && isMissingCommand(text)) {
    type = 'info';
    text = 'Эта функция пока недоступна в этой версии';
    action = false;
  }
  let act = action || null;
  if (type === 'error' && action === undefined && !isExpectedError(text)) {
    act = { label: 'Сообщить', run: () => hooks.openFeedback('bug', text) };
  }
  const n: Notice = { id: nextId++, type, text, action: act };
  const { keep, removed } = addNotice(shown, n);
  for (const r of removed) {
    shown = shown.filter((s) => s.id !== r.id);
    clearTimeout(timers.get(r.id));
    nodes.get(r.id)?.remove();
    nodes.delete(r.id);
  }
  shown = keep;
  const el = h('div', { class: `toast toast-${type}`, role: type === 'error' ? 'alert' : 'status' },
    icon(TOAST_ICON[type], 'ic toast-ic'),
    h('span', { class: 'toast-text' }, text),
  );
  if (act) {
    const a = act;
    el.appendChild(h('button', { class: 'toast-act', type: 'button', onclick: () => { dropNotice(n.id); a.run(); } }, a.label));
  }
  el.appendChild(h('button', { class: 'toast-x', type: 'button', 'aria-label': 'Закрыть', onclick: () => dropNotice(n.id) }, icon('close')));
  toastHost().appendChild(el);
  nodes.set(n.id, el);
  screens.set(n.id, hooks.currentSection());
  timers.set(n.id, setTimeout(() => dropNotice(n.id), noticeLifetime(n)));
  return n.id;
}

// Notices of the screen the user left go with it; update offers stay.
export function leaveScreen(next: string): void {
  for (const n of [...shown]) {
    const at = screens.get(n.id);
    if (n.type !== 'update' && at && at !== next) dropNotice(n.id);
  }
}

// A progress notice whose work ended before its time ran out.
export function dismissNotice(id: number): void {
  dropNotice(id);
}

export function usage(event: string, payload: unknown = ''): void {
  const text = payload === null || payload === undefined ? '' : String(payload);
  telemetry.logUsage(event, text.slice(0, 255)).catch(() => {});
  // The community column tells the others what the user just did.
  window.dispatchEvent(new CustomEvent('cv-usage', { detail: event }));
}

export function reportError(context: string, message: unknown): void {
  telemetry.reportError(context, String(message ?? '')).catch(() => {});
}

// Set by the screens that own them; the defaults keep early callers safe.
export const hooks = {
  openSettings: (_section?: string) => {},
  openFeedback: (_kind: 'idea' | 'bug' | 'small', _errorText?: string) => {},
  requestSignIn: (): boolean => false,
  isSignInShown: (): boolean => false,
  soundSection: (): 'sfx' | 'music' => 'sfx',
  currentSectionLabel: (): string => 'Sound FX',
  currentSection: (): string => '',
  settingsOpen: (): boolean => false,
};

export function confirmDialog(title: string, text: string, button = 'Удалить'): Promise<boolean> {
  return new Promise((resolve) => {
    const done = (v: boolean) => {
      back.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(v);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.stopPropagation(); done(false); }
    };
    const ok = h('button', { class: 'btn btn-danger', type: 'button', onclick: () => done(true) }, button);
    const back = h('div', { class: 'overlay confirm-back', onclick: (e: Event) => { if (e.target === back) done(false); } },
      h('div', { class: 'dialog confirm', role: 'dialog', 'aria-modal': 'true' },
        h('h3', {}, title),
        h('p', {}, text),
        h('div', { class: 'row-end' },
          h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => done(false) }, 'Отмена'),
          ok)));
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(back);
    ok.focus();
  });
}

export function resetNoticesForTests(): void {
  for (const id of [...nodes.keys()]) dropNotice(id);
  const host = document.getElementById('toasts');
  if (host) clear(host);
  shown = [];
}

export function shownNoticeTexts(): string[] {
  return shown.map((n) => n.text);
}
