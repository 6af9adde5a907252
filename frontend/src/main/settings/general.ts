// Settings panel "Основные": start-up, global shortcuts, language and zoom.
import { h } from '../../lib/dom';
import { recordStep } from '../../lib/shortcut';
import { ZOOM_MAX, ZOOM_MIN } from '../../lib/zoom';
import { appLocationIssue, getAutostart, setAutostart } from '../../commands/desktop';
import { wiAutoconnectState } from '../../commands/resolve';
import { setUiFlag } from '../../commands/settings';
import * as windows from '../../commands/windows';
import { notify, usage } from '../services';
import { currentLang, setLang } from '../i18n_dom';
import { setZoom, state } from '../frame';
import { card, row, sw } from './controls';
import { failText } from '../../lib/error_text';
import { NO_HOTKEYS_NOTE, autostartHint } from '../../lib/desktop_words';

// `fallback` is the program's own default, shown when the stored value cannot
// be read, so the field never stays a placeholder.
function shortcutField(get: () => Promise<string>, set: (shortcut: string) => Promise<unknown>, setting: string, fallback: string, label: string): HTMLElement {
  const btn = h('button', { class: 'keyfield', type: 'button', 'aria-label': label }, '…') as HTMLButtonElement;
  let value = '';
  get().then((v) => { value = v || fallback; }, () => { value = fallback; }).then(() => { btn.textContent = value; });
  const stop = () => {
    btn.classList.remove('recording');
    document.removeEventListener('keydown', onKey, true);
  };
  const onKey = async (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const step = recordStep(e);
    if (step.kind === 'wait') return;
    stop();
    if (step.kind === 'cancel') {
      btn.textContent = value;
      return;
    }
    btn.textContent = step.shortcut;
    try {
      await set(step.shortcut);
      value = step.shortcut;
      usage('setting_change', setting);
    } catch (err) {
      btn.textContent = value;
      notify('error', failText('Не удалось назначить горячую клавишу', err));
    }
  };
  btn.addEventListener('click', () => {
    if (btn.classList.contains('recording')) return;
    btn.classList.add('recording');
    btn.textContent = 'Нажмите клавиши…';
    document.addEventListener('keydown', onKey, true);
  });
  btn.addEventListener('blur', () => { if (btn.classList.contains('recording')) { stop(); btn.textContent = value; } });
  return btn;
}

export function general(): HTMLElement {
  const el = h('div', {});
  const auto = sw('setAutostart', 'Запускать вместе с системой', autostartHint(true), getAutostart, async (v) => {
    try {
      await setAutostart(v);
    } catch (e) {
      if (e === 'move') {
        const text = await appLocationIssue().catch(() => '');
        throw text || 'Не получилось включить автозапуск';
      }
      throw e;
    }
    usage('setting_change', 'autostart');
  });
  const center = sw('setCenter', 'Открывать по центру экрана', 'Иначе — у курсора мыши', windows.getCenterOnScreen, async (v) => {
    await windows.setCenterOnScreen(v);
    usage('setting_change', 'center');
  });
  const lang = h('select', { id: 'setLang', 'aria-label': 'Язык интерфейса' },
    h('option', { value: 'ru' }, 'Русский'), h('option', { value: 'en', translate: 'no' }, 'English')) as HTMLSelectElement;
  lang.value = currentLang();
  lang.addEventListener('change', () => {
    setLang(lang.value === 'en' ? 'en' : 'ru');
    usage('setting_change', 'language');
  });
  const zoom = h('input', { type: 'range', id: 'setZoom', min: ZOOM_MIN, max: ZOOM_MAX, step: 0.05, 'aria-label': 'Масштаб интерфейса' }) as HTMLInputElement;
  zoom.value = String(state.zoom);
  const zoomText = h('span', { class: 'zoom-val' }, `${Math.round(state.zoom * 100)} %`);
  zoom.addEventListener('input', () => (zoomText.textContent = `${Math.round(Number(zoom.value) * 100)} %`));
  zoom.addEventListener('change', () => void setZoom(Number(zoom.value)));
  const wi = h('div', {});
  wiAutoconnectState().then((s) => {
    if (!s?.available) return;
    wi.append(sw('setWi', 'Подключаться к DaVinci автоматически', null, () => !!s.on, (v) => setUiFlag('wi_autoconnect_off', !v)));
  }).catch(() => {});
  const hotkeyNote = h('p', { class: 'muted', hidden: true });
  windows.hotkeyState().then((st) => {
    if (st && !st.available) {
      hotkeyNote.textContent = NO_HOTKEYS_NOTE;
      const hint = auto.querySelector('.set-text .muted');
      if (hint) hint.textContent = autostartHint(false);
      hotkeyNote.hidden = false;
    }
  }).catch(() => {});
  el.append(
    card('Запуск', auto, center, wi),
    card('Горячие клавиши', hotkeyNote,
      row('Открыть всё окно Studio', null, shortcutField(windows.getCurrentShortcut, windows.updateShortcut, 'shortcut', 'Alt+Q', 'Открыть всё окно Studio')),
      row('Быстрое меню', null, shortcutField(windows.getQuickShortcut, windows.updateQuickShortcut, 'quick_shortcut', 'Alt+W', 'Быстрое меню'))),
    card('Интерфейс',
      h('div', { class: 'set-row' }, h('div', { class: 'set-text' }, h('b', { 'data-lang-key': 'lang_label' }, 'Язык интерфейса'), h('span', { class: 'muted', 'data-lang-key': 'lang_hint' }, 'Русский или английский')), lang),
      row('Масштаб интерфейса', 'Ctrl + и Ctrl − тоже работают', h('div', { class: 'row-gap' }, zoom, zoomText))));
  return el;
}
