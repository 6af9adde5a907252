// The feedback form: idea, bug or small fix, with an optional screenshot.
import { h, clear } from '../lib/dom';
import { appVersion } from '../ipc';
import { getSavedEmail, sendFeedback } from '../commands/account';
import { captureWindow } from '../commands/windows';
import { openOverlay } from './overlay';
import { usage, hooks } from './services';
import { FEEDBACK_KINDS, feedbackContext, feedbackTopic, type FeedbackKind } from '../lib/feedback_core';
import { errorWords } from '../lib/error_text';

async function screenshot(): Promise<string | null> {
  const capture = captureWindow().catch(() => null);
  const timeout = new Promise<null>((r) => setTimeout(() => r(null), 150));
  const b64 = await Promise.race([capture, timeout]);
  if (typeof b64 !== 'string' || !b64) return null;
  try {
    const img = new Image();
    img.src = `data:image/bmp;base64,${b64}`;
    await img.decode();
    const scale = Math.min(1, 1280 / img.naturalWidth);
    const c = document.createElement('canvas');
    c.width = Math.round(img.naturalWidth * scale);
    c.height = Math.round(img.naturalHeight * scale);
    c.getContext('2d')!.drawImage(img, 0, 0, c.width, c.height);
    return c.toDataURL('image/jpeg', 0.72);
  } catch {
    return null;
  }
}

export function openFeedback(kind: FeedbackKind = 'idea', errorText?: string): void {
  let current: FeedbackKind = kind;
  const shotPromise = screenshot();
  const text = h('textarea', { class: 'fb-text', rows: 6 }) as HTMLTextAreaElement;
  const email = h('input', { type: 'email', class: 'fb-email', placeholder: 'Почта для ответа (необязательно)' }) as HTMLInputElement;
  const shotBox = h('input', { type: 'checkbox', checked: true }) as HTMLInputElement;
  const shotImg = h('img', { class: 'fb-shot', alt: '' }) as HTMLImageElement;
  const status = h('div', { class: 'fb-status' });
  const send = h('button', { class: 'btn btn-accent', type: 'button' }, 'Отправить') as HTMLButtonElement;
  const kinds = h('div', { class: 'seg' });
  const context = feedbackContext(hooks.currentSectionLabel(), hooks.settingsOpen(), errorText ?? null);
  let shot: string | null = null;
  shotPromise.then((s) => {
    shot = s;
    if (s) shotImg.src = s;
    else shotBox.checked = false;
    shotImg.hidden = !s;
  });
  getSavedEmail().then((e) => { if (e && !email.value) email.value = e; }).catch(() => {});

  const renderKinds = () => {
    clear(kinds);
    for (const k of Object.keys(FEEDBACK_KINDS) as FeedbackKind[]) {
      kinds.appendChild(h('button', { type: 'button', class: k === current ? 'on' : '', onclick: () => { current = k; renderKinds(); } }, FEEDBACK_KINDS[k].label));
    }
    text.placeholder = FEEDBACK_KINDS[current].placeholder;
  };
  renderKinds();
  const sync = () => (send.disabled = !text.value.trim());
  text.addEventListener('input', sync);
  sync();

  const body = h('div', { class: 'feedback' },
    h('h2', {}, 'Написать команде Corvanta'),
    kinds, text, email,
    h('label', { class: 'check' }, shotBox, h('span', {}, 'Приложить снимок окна')), shotImg,
    h('p', { class: 'muted small' }, errorText ? `Приложим сами: ошибку, версию ${appVersion()}, раздел, систему и почту аккаунта` : `Приложим сами: версию ${appVersion()}, раздел, систему и почту аккаунта`),
    status,
    h('div', { class: 'row-end' }, send));

  const doSend = async () => {
    const msg = text.value.trim();
    if (!msg || send.disabled) return;
    send.disabled = true;
    status.textContent = 'Отправляю…';
    try {
      await sendFeedback({
        topic: feedbackTopic(current, msg), message: msg, email: email.value.trim() || null,
        kind: current, context, screenshot: shotBox.checked ? shot : null,
      });
      usage('feedback_sent', current);
      clear(body);
      body.append(h('div', { class: 'fb-thanks' }, h('h2', {}, 'Спасибо!'), h('p', {}, 'Мы прочитаем и ответим, если оставили почту.')));
    } catch (e) {
      status.textContent = errorWords(e, undefined, 'Не удалось отправить');
      send.disabled = false;
    }
  };
  send.addEventListener('click', () => void doSend());
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); void doSend(); }
  });
  openOverlay(body, { cls: 'feedback-card', label: 'Обратная связь' });
  setTimeout(() => text.focus(), 0);
}
