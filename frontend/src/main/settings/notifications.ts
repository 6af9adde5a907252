// Settings panel "Уведомления": what happens when a render ends, and the
// Telegram link.
import { h, clear } from '../../lib/dom';
import { isTelegramBotLink, tgErrorText } from '../../lib/render_notify';
import { openUrl } from '../../commands/desktop';
import { notifyTg } from '../../commands/resolve';
import { notify, hooks } from '../services';
import { currentLang } from '../i18n_dom';
import { state } from '../frame';
import { readPrefs, savePrefs, readTg, saveTg, watchText, onWatchChange, setWatch } from '../render_watch';
import { card, onDispose, sw } from './controls';

const LINK_WAIT_MS = 180_000;
const LINK_POLL_MS = 2500;

export function notifications(): HTMLElement {
  const prefs = readPrefs();
  const stateLine = h('p', { class: 'watch-state', id: 'watchState' }, watchText());
  onDispose(onWatchChange(() => (stateLine.textContent = watchText())));
  const flag = (k: keyof typeof prefs, id: string, label: string, hint: string | null, extra?: (v: boolean) => void) =>
    sw(id, label, hint, () => prefs[k], (v) => { prefs[k] = v; savePrefs(prefs); extra?.(v); });
  const tg = readTg();
  const tgLine = h('p', { class: 'muted' }, tg.linked ? `Telegram подключён${tg.name ? ` · ${tg.name}` : ''}` : 'Telegram не подключён');
  const tgBox = h('div', { class: 'row-gap' });
  // Nothing goes to Telegram before it is linked: the switch says so.
  const tgSwitch = sw('setTg', 'Присылать в Telegram', null, () => prefs.tg && readTg().linked, (v) => { prefs.tg = v; savePrefs(prefs); });
  const renderTg = () => {
    clear(tgBox);
    const cur = readTg();
    const input = tgSwitch.querySelector('input') as HTMLInputElement;
    input.disabled = !cur.linked;
    input.checked = prefs.tg && cur.linked;
    tgLine.textContent = cur.linked ? `Telegram подключён${cur.name ? ` · ${cur.name}` : ''}` : 'Telegram не подключён';
    if (!state.signedIn) {
      tgBox.append(h('button', { class: 'btn btn-sm', type: 'button', onclick: () => hooks.requestSignIn() }, 'Войти, чтобы подключить'));
      return;
    }
    if (cur.linked) {
      tgBox.append(
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => tgAction('test') }, 'Проверить'),
        h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => tgAction('unlink') }, 'Отключить'));
    } else tgBox.append(h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void linkTg() }, 'Подключить Telegram'));
  };
  const tgAction = async (a: 'test' | 'unlink') => {
    try {
      await notifyTg(a, currentLang());
      if (a === 'unlink') saveTg({ linked: false, name: '' });
      notify('success', a === 'test' ? 'Проверочное сообщение отправлено' : 'Telegram отключён');
    } catch (e) {
      if (e === 'blocked' || e === 'not_linked') saveTg({ linked: false, name: '' });
      notify('error', tgErrorText(String(e)), false);
    }
    renderTg();
  };
  const linkTg = async () => {
    let url: unknown;
    try {
      url = ((await notifyTg('link', currentLang())) ?? {}).url;
    } catch (e) {
      notify('error', tgErrorText(String(e)), false);
      return;
    }
    if (!isTelegramBotLink(url)) {
      notify('error', tgErrorText(''), false);
      return;
    }
    openUrl(url).catch(() => {});
    tgLine.textContent = 'Ждём подтверждения в Telegram…';
    const until = Date.now() + LINK_WAIT_MS;
    const poll = async () => {
      if (Date.now() > until) { renderTg(); return; }
      try {
        const s = await notifyTg('status', currentLang());
        if (s?.linked) {
          saveTg({ linked: true, name: typeof s.name === 'string' ? s.name : '' });
          prefs.tg = true;
          savePrefs(prefs);
          notify('success', 'Telegram подключён — сюда придёт «рендер готов»');
          renderTg();
          return;
        }
      } catch { /* keep waiting */ }
      setTimeout(poll, LINK_POLL_MS);
    };
    setTimeout(poll, LINK_POLL_MS);
  };
  renderTg();
  return h('div', {},
    card('Когда рендер закончится', stateLine,
      flag('render', 'setRender', 'Следить за рендером в DaVinci', 'Studio заметит конец рендера сама', (v) => void setWatch(v)),
      flag('popup', 'setPopup', 'Показывать уведомление', null),
      flag('sound', 'setSound', 'Проигрывать звук', null)),
    card('Telegram', tgLine, tgSwitch, tgBox));
}
