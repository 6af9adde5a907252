// The sign-in screen: sign-in by password or through the browser, account
// creation with an e-mailed code, password reset, and the guest way in.
import { h, clear } from '../lib/dom';
import { listen } from '../ipc';
import { icon } from '../lib/icons';
import { accountApi, browserLogin as startBrowserLogin, browserLoginCancel, getSavedEmail, loginUser, type AccountAction } from '../commands/account';
import { notify, usage } from './services';
import {
  accountErrorText, accountFailure, authGain, digitsOnly, loginErrorText, validCode, validEmail, validNick, validPass,
  type AccountReply, type Field,
} from '../lib/signin_core';
import { AuthMusic } from './auth_music';
import { dragStrip, windowButtons } from './window_chrome';

type Mode = 'signin' | 'register' | 'code' | 'forgot' | 'reset';
export type SignInWay = 'password' | 'browser' | 'register' | 'reset';

interface Opts {
  onSignedIn: (email: string, way: SignInWay) => void;
  onGuest: () => void;
}

let root: HTMLElement | null = null;
let mode: Mode = 'signin';
let browserAttempt = 0;
let resendUntil = 0;
let resendTimer: ReturnType<typeof setInterval> | undefined;
let music: AuthMusic | null = null;
let opts: Opts;

const f = {
  nick: h('input', { type: 'text', id: 'authNick', autocomplete: 'username', maxlength: 15, placeholder: 'Ник' }),
  email: h('input', { type: 'email', id: 'authEmail', autocomplete: 'email', placeholder: 'name@example.com' }),
  pass: h('input', { type: 'password', id: 'authPass', autocomplete: 'current-password', placeholder: '••••••' }),
  code: h('input', { type: 'text', id: 'authCode', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: 6, placeholder: '000000' }),
};
const err = h('div', { class: 'auth-err', role: 'alert' });
const title = h('h2', { class: 'auth-title' });
const sub = h('p', { class: 'auth-sub' });
const submit = h('button', { class: 'btn btn-accent btn-wide', type: 'submit', id: 'authSubmit' });
const browserBtn = h('button', { class: 'btn btn-ghost btn-wide', type: 'button', id: 'authBrowser' }, icon('globe'), 'Войти через браузер');
// Where no browser could be opened (no desktop, none installed) the user
// opens the sign-in address by hand; the program sends it as it starts waiting.
const browserUrl = h('a', { class: 'auth-url', target: '_blank', rel: 'noopener', translate: 'no' }) as HTMLAnchorElement;
const browserCopy = h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void copyBrowserUrl() }, 'Копировать');
const browserAddress = h('div', { class: 'auth-address', hidden: true },
  h('p', { class: 'muted' }, 'Браузер не открылся? Откройте этот адрес:'),
  h('div', { class: 'auth-address-row' }, browserUrl, browserCopy));
const browserWait = h('div', { class: 'auth-wait-box', hidden: true },
  h('div', { class: 'auth-wait' },
    h('span', { class: 'spinner' }), h('span', {}, 'Подтвердите вход в браузере…'),
    h('button', { class: 'link', type: 'button', onclick: () => cancelBrowser() }, 'Отмена')),
  browserAddress);
const resend = h('button', { class: 'link', type: 'button', id: 'authResend' });
const links = h('div', { class: 'auth-links' });

export function isSignInShown(): boolean {
  return !!root && !root.hidden;
}

function setErr(text: string, field: Field = null): void {
  err.textContent = text;
  for (const [k, el] of Object.entries(f)) el.classList.toggle('bad', k === field);
  if (field) f[field].focus();
}

function row(label: string, input: HTMLElement): HTMLElement {
  return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label), input);
}

function link(text: string, to: Mode): HTMLElement {
  return h('button', { class: 'link', type: 'button', onclick: () => setMode(to) }, text);
}

// What each mode shows: its heading, the fields in order, the button and the
// ways to the other modes.
const VIEWS: Record<Mode, {
  title: string;
  sub: () => string;
  fields: [string, keyof typeof f][];
  submit: string;
  links: [string, Mode][];
}> = {
  signin: {
    title: 'Вход в Corvanta',
    sub: () => 'Войдите, чтобы открыть облачную библиотеку и синхронизацию',
    fields: [['Почта', 'email'], ['Пароль', 'pass']],
    submit: 'Войти',
    links: [['Создать аккаунт', 'register'], ['Забыли пароль?', 'forgot']],
  },
  register: {
    title: 'Новый аккаунт',
    sub: () => 'Пришлём код на почту — это займёт минуту',
    fields: [['Ник', 'nick'], ['Почта', 'email'], ['Пароль', 'pass']],
    submit: 'Получить код',
    links: [['У меня уже есть аккаунт', 'signin']],
  },
  code: {
    title: 'Код из письма',
    sub: () => `Мы отправили 6 цифр на ${f.email.value.trim()}`,
    fields: [['Код', 'code']],
    submit: 'Подтвердить',
    links: [['Назад', 'register']],
  },
  forgot: {
    title: 'Восстановить пароль',
    sub: () => 'Пришлём код для нового пароля',
    fields: [['Почта', 'email']],
    submit: 'Получить код',
    links: [['Вспомнил пароль', 'signin']],
  },
  reset: {
    title: 'Новый пароль',
    sub: () => `Код отправлен на ${f.email.value.trim()}`,
    fields: [['Код', 'code'], ['Новый пароль', 'pass']],
    submit: 'Сохранить пароль',
    links: [['Назад', 'forgot']],
  },
};

// `focusField`: put the caret in the first field (after the user chose a mode).
function setMode(m: Mode, focusField = true): void {
  mode = m;
  setErr('');
  const form = root!.querySelector('.auth-fields')!;
  clear(form);
  clear(links);
  browserBtn.hidden = m !== 'signin';
  browserWait.hidden = true;
  resend.hidden = !(m === 'code' || m === 'reset');
  const v = VIEWS[m];
  title.textContent = v.title;
  sub.textContent = v.sub();
  form.append(...v.fields.map(([label, key]) => row(label, f[key])));
  submit.textContent = v.submit;
  links.append(...v.links.map(([text, to]) => link(text, to)));
  f.code.value = '';
  updateResend();
  if (focusField) setTimeout(() => firstField()?.focus(), 0);
}

function firstField(): HTMLInputElement | null {
  return root!.querySelector('.auth-fields input');
}

function updateResend(): void {
  const left = Math.ceil((resendUntil - Date.now()) / 1000);
  if (left > 0) {
    resend.disabled = true;
    resend.textContent = `Отправить код ещё раз через ${left} с`;
  } else {
    resend.disabled = false;
    resend.textContent = 'Отправить код ещё раз';
    clearInterval(resendTimer);
    resendTimer = undefined;
  }
}

function blockResend(seconds: number): void {
  resendUntil = Date.now() + seconds * 1000;
  clearInterval(resendTimer);
  resendTimer = setInterval(updateResend, 1000);
  updateResend();
}

async function account(action: AccountAction, fields: Record<string, string>): Promise<AccountReply> {
  try {
    const r = await accountApi(action, fields);
    return r && typeof r === 'object' ? r : { ok: false, code: 'server' };
  } catch (e) {
    return accountFailure(e);
  }
}

function showAccountError(r: AccountReply): void {
  const e = accountErrorText(r);
  if (r.code === 'wait') blockResend(Number(r.wait) || 60);
  setErr(e.text, e.field);
}

function busy(on: boolean): void {
  submit.disabled = on;
  root!.classList.toggle('busy', on);
}

async function signInWithPassword(email: string, pass: string, way: SignInWay): Promise<void> {
  busy(true);
  try {
    await loginUser(email, pass);
    finish(email, way);
  } catch (e) {
    const r = loginErrorText(e);
    setErr(r.text, r.field);
  } finally {
    busy(false);
  }
}

async function onSubmit(ev: Event): Promise<void> {
  ev.preventDefault();
  const email = f.email.value.trim();
  const pass = f.pass.value;
  const nick = f.nick.value.trim();
  const code = f.code.value;
  if (mode === 'signin') {
    if (!email || !pass) return setErr('Введите почту и пароль', !email ? 'email' : 'pass');
    return signInWithPassword(email, pass, 'password');
  }
  if ((mode === 'register' || mode === 'forgot') && !validEmail(email)) return setErr('В почте ошибка — проверьте адрес', 'email');
  if (mode === 'register' && !validNick(nick)) return setErr('Ник — от 3 до 15 символов: латинские буквы, цифры и _', 'nick');
  if ((mode === 'register' || mode === 'reset') && !validPass(pass)) return setErr('Пароль — минимум 6 символов', 'pass');
  if ((mode === 'code' || mode === 'reset') && !validCode(code)) return setErr('Введите 6 цифр из письма', 'code');

  busy(true);
  const actions: Record<Exclude<Mode, 'signin'>, AccountAction> = { register: 'register_start', code: 'register_confirm', forgot: 'reset_start', reset: 'reset_confirm' };
  const action = actions[mode];
  const fields: Record<string, string> = { email };
  if (mode === 'register') Object.assign(fields, { nickname: nick, password: pass });
  if (mode === 'code') Object.assign(fields, { code });
  if (mode === 'reset') Object.assign(fields, { code, password: pass });
  const r = await account(action, fields);
  busy(false);
  if (!r.ok) return showAccountError(r);
  if (mode === 'register') {
    blockResend(60);
    setMode('code');
  } else if (mode === 'forgot') {
    blockResend(60);
    setMode('reset');
  } else {
    const way: SignInWay = mode === 'code' ? 'register' : 'reset';
    setMode('signin');
    await signInWithPassword(email, pass, way);
  }
}

async function onResend(): Promise<void> {
  const email = f.email.value.trim();
  const action = mode === 'code' ? 'register_start' : 'reset_start';
  const fields: Record<string, string> = { email };
  if (mode === 'code') Object.assign(fields, { nickname: f.nick.value.trim(), password: f.pass.value });
  const r = await account(action, fields);
  if (!r.ok) return showAccountError(r);
  blockResend(60);
  notify('info', 'Код отправлен ещё раз');
}

function showBrowserUrl(url: unknown): void {
  if (typeof url !== 'string' || !/^https?:\/\//.test(url) || browserWait.hidden) return;
  browserUrl.href = url;
  browserUrl.textContent = url;
  browserAddress.hidden = false;
}

async function copyBrowserUrl(): Promise<void> {
  try {
    await navigator.clipboard.writeText(browserUrl.href);
    notify('info', 'Адрес скопирован');
  } catch {
    notify('error', 'Не получилось скопировать — выделите адрес и скопируйте вручную');
  }
}

async function browserLogin(): Promise<void> {
  const attempt = ++browserAttempt;
  browserAddress.hidden = true;
  browserWait.hidden = false;
  browserBtn.hidden = true;
  setErr('');
  try {
    await startBrowserLogin();
    if (attempt !== browserAttempt) return;
    let email = '';
    try { email = (await getSavedEmail()) ?? ''; } catch { /* shown as signed in either way */ }
    finish(email, 'browser');
  } catch (e) {
    if (attempt !== browserAttempt) return;
    const s = typeof e === 'string' ? e : '';
    if (s === 'cancel') { /* the user gave up */ }
    else if (s === 'timeout') setErr('Вход в браузере не подтвердили. Нажмите кнопку ещё раз');
    else setErr(loginErrorText(e).text);
  } finally {
    if (attempt === browserAttempt) {
      browserWait.hidden = true;
      browserBtn.hidden = mode !== 'signin';
    }
  }
}

function cancelBrowser(): void {
  browserAttempt++;
  browserWait.hidden = true;
  browserBtn.hidden = mode !== 'signin';
  browserLoginCancel().catch(() => {});
}

function finish(email: string, way: SignInWay): void {
  f.pass.value = '';
  hideSignIn();
  opts.onSignedIn(email, way);
}

function build(): HTMLElement {
  f.code.addEventListener('input', () => {
    const d = digitsOnly(f.code.value);
    if (d !== f.code.value) f.code.value = d;
    if (mode === 'code' && d.length === 6) submit.click();
  });
  browserBtn.addEventListener('click', () => void browserLogin());
  listen<{ url?: unknown }>('browser-login-address', (e) => showBrowserUrl(e.payload?.url));
  resend.addEventListener('click', () => void onResend());
  const form = h('form', { class: 'auth-form', novalidate: true, tabindex: -1, onsubmit: (e: Event) => void onSubmit(e) },
    title, sub, h('div', { class: 'auth-fields' }), err, submit, browserBtn, browserWait, resend, links);
  // The first key typed while the form itself holds the focus goes into the
  // first field (the focus moves before the key's text is inserted).
  form.addEventListener('keydown', (e: KeyboardEvent) => {
    if (e.target === form && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) firstField()?.focus();
  });
  const vol = h('input', { type: 'range', min: 0, max: 100, class: 'auth-vol', 'aria-label': 'Громкость музыки' }) as HTMLInputElement;
  const mute = h('button', { class: 'icon-btn', type: 'button', title: 'Музыка', 'aria-label': 'Музыка' });
  music = new AuthMusic();
  vol.value = String(music.volume);
  const syncMute = () => { clear(mute); mute.appendChild(icon(music!.off ? 'mute' : 'volume')); mute.setAttribute('aria-pressed', String(!music!.off)); };
  syncMute();
  vol.addEventListener('input', () => music!.setVolume(Number(vol.value)));
  mute.addEventListener('click', () => { music!.toggle(); syncMute(); });
  const el = h('div', { class: 'auth', id: 'authScreen', hidden: true },
    // It covers the title bar: the window still moves and has its buttons.
    h('div', { class: 'auth-chrome' }, dragStrip('auth-drag'), windowButtons()),
    h('div', { class: 'auth-art', 'aria-hidden': 'true' },
      h('div', { class: 'auth-blob b1' }), h('div', { class: 'auth-blob b2' }), h('div', { class: 'auth-blob b3' }),
      h('div', { class: 'auth-hero' },
        h('img', { src: new URL('../assets/logo.svg', import.meta.url).href, alt: '', class: 'auth-logo' }),
        h('h1', {}, 'Corvanta Studio'),
        h('p', {}, 'Звуки, музыка, футажи и шрифты\u00a0— рядом с\u00a0DaVinci Resolve'))),
    h('div', { class: 'auth-side' },
      form,
      h('div', { class: 'auth-guest' },
        h('button', { class: 'btn btn-ghost', type: 'button', id: 'authGuest', onclick: () => { hideSignIn(); opts.onGuest(); } }, 'Продолжить без аккаунта'),
        h('div', { class: 'auth-music' }, mute, vol))));
  return el;
}

export function initSignIn(o: Opts): void {
  opts = o;
  root = build();
  document.body.appendChild(root);
}

export function showSignIn(startMusic: boolean): void {
  if (!root) return;
  root.hidden = false;
  document.body.classList.add('auth-up');
  // The screen waits without a caret: a blinking one repaints the view twice
  // a second for as long as it shows (about a tenth of a core under
  // WebKitGTK's software compositing). The form holds the focus instead, so
  // typing still lands in the e-mail field and Tab reaches it first.
  setMode('signin', false);
  root.querySelector<HTMLElement>('.auth-form')?.focus();
  if (startMusic) music?.start();
  else music?.startOnFirstInteraction();
}

export function hideSignIn(): void {
  if (!root || root.hidden) return;
  root.hidden = true;
  document.body.classList.remove('auth-up');
  music?.fadeOut();
}

export function resumeSignInMusic(): void {
  if (isSignInShown()) music?.resume();
}

export { authGain };
export function _usageLogin(way: SignInWay): void {
  usage('auth_login', way);
}
