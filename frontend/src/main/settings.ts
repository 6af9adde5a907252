// The settings panel: a searchable list of sections beside the open one.
import { h, clear, append } from '../lib/dom';
import { icon } from '../lib/icons';
import { invoke, openFolderDialog } from '../ipc';
import { openOverlay, type OverlayHandle } from './overlay';
import { notify, usage, confirmDialog, hooks } from './services';
import { currentLang, setLang, t } from './i18n_dom';
import { recordStep } from '../lib/shortcut';
import { setZoom, state, sectionLabel } from './frame';
import { ZOOM_MAX, ZOOM_MIN } from '../lib/zoom';
import { kbOrMb } from '../lib/text';
import { modulesSection } from './modules';
import { upd, checkNow, install, setAuto, statusText, notesText, onUpdChange } from './updates';
import { releaseList } from './release_notes';
import { readPrefs, savePrefs, readTg, saveTg, watchText, onWatchChange, setWatch } from './render_watch';
import { isTelegramBotLink, tgErrorText } from '../lib/render_notify';
import { INKS } from '../theme/core';

const SUPPORT_CHAT = 'https://t.me/corvanta_support';

interface Section { id: string; label: string; icon: string; build: () => HTMLElement; isNew?: string }

let handle: OverlayHandle | null = null;
let disposers: (() => void)[] = [];
let currentShow: ((id: string) => void) | null = null;

function seen(key: string): boolean {
  try { return localStorage.getItem(key) === '1'; } catch { return true; }
}
function markSeen(key: string): void {
  try { localStorage.setItem(key, '1'); } catch { /* ignore */ }
}

function sw(id: string, label: string, hint: string | null, get: () => Promise<boolean> | boolean, set: (v: boolean) => Promise<void> | void): HTMLElement {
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
      notify('error', String(e));
    }
  });
  return h('label', { class: 'set-row' },
    h('div', { class: 'set-text' }, h('b', {}, label), hint ? h('span', { class: 'muted' }, hint) : null),
    h('span', { class: 'switch' }, input, h('i', {})));
}

function row(label: string, hint: string | null, control: HTMLElement): HTMLElement {
  return h('div', { class: 'set-row' }, h('div', { class: 'set-text' }, h('b', {}, label), hint ? h('span', { class: 'muted' }, hint) : null), control);
}

function card(title: string, ...children: (HTMLElement | null)[]): HTMLElement {
  return h('div', { class: 'card' }, h('h3', {}, title), ...children);
}

async function cmdSwitch(getCmd: string, setCmd: string, setting: string, args: (v: boolean) => Record<string, unknown> = (v) => ({ enabled: v })) {
  return {
    get: () => invoke<boolean>(getCmd),
    set: async (v: boolean) => {
      await invoke(setCmd, args(v));
      usage('setting_change', setting);
    },
  };
}

// `fallback` is the program's own default, shown when the stored value cannot
// be read, so the field never stays a placeholder.
function shortcutField(getCmd: string, setCmd: string, setting: string, fallback: string, label: string): HTMLElement {
  const btn = h('button', { class: 'keyfield', type: 'button', 'aria-label': label }, '…') as HTMLButtonElement;
  let value = '';
  invoke<string>(getCmd).then((v) => { value = v || fallback; }, () => { value = fallback; }).then(() => { btn.textContent = value; });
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
      await invoke(setCmd, { shortcutStr: step.shortcut });
      value = step.shortcut;
      usage('setting_change', setting);
    } catch (err) {
      btn.textContent = value;
      notify('error', `Не удалось назначить горячую клавишу: ${err}`);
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

function general(): HTMLElement {
  const el = h('div', {});
  const auto = sw('setAutostart', 'Запускать вместе с системой', 'Studio будет ждать в трее', () => invoke<boolean>('get_autostart'), async (v) => {
    try {
      await invoke('set_autostart', { enabled: v });
    } catch (e) {
      if (e === 'move') {
        const text = await invoke<string>('app_location_issue').catch(() => '');
        throw text || 'Не получилось включить автозапуск';
      }
      throw e;
    }
    usage('setting_change', 'autostart');
  });
  const centerHolder = h('div', {});
  void cmdSwitch('get_center_on_screen', 'set_center_on_screen', 'center').then((c) => centerHolder.append(sw('setCenter', 'Открывать по центру экрана', 'Иначе — у курсора мыши', c.get, c.set)));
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
  invoke<{ available?: boolean; on?: boolean }>('wi_autoconnect_state').then((s) => {
    if (!s?.available) return;
    wi.append(sw('setWi', 'Подключаться к DaVinci автоматически', null, () => !!s.on,
      (v) => invoke('set_ui_flag', { key: 'wi_autoconnect_off', value: !v }).then(() => {})));
  }).catch(() => {});
  el.append(
    card('Запуск', auto, centerHolder, wi),
    card('Горячие клавиши',
      row('Открыть всё окно Studio', null, shortcutField('get_current_shortcut', 'update_shortcut', 'shortcut', 'Alt+Q', 'Открыть всё окно Studio')),
      row('Быстрое меню', null, shortcutField('get_quick_shortcut', 'update_quick_shortcut', 'quick_shortcut', 'Alt+W', 'Быстрое меню'))),
    card('Интерфейс',
      h('div', { class: 'set-row' }, h('div', { class: 'set-text' }, h('b', { 'data-lang-key': 'lang_label' }, 'Язык интерфейса'), h('span', { class: 'muted', 'data-lang-key': 'lang_hint' }, 'Русский или английский')), lang),
      row('Масштаб интерфейса', 'Ctrl + и Ctrl − тоже работают', h('div', { class: 'row-gap' }, zoom, zoomText))));
  return el;
}

function readVisual(): { fx: boolean; amt: number; color: string } {
  try {
    const v = JSON.parse(localStorage.getItem('cv_visual') ?? 'null');
    return {
      fx: typeof v?.fx === 'boolean' ? v.fx : true,
      amt: typeof v?.amt === 'number' ? Math.min(1.6, Math.max(0.2, v.amt)) : 1,
      color: typeof v?.color === 'string' ? v.color : 'theme',
    };
  } catch {
    return { fx: true, amt: 1, color: 'theme' };
  }
}

function windowSection(): HTMLElement {
  const vis = readVisual();
  const save = () => {
    try { localStorage.setItem('cv_visual', JSON.stringify(vis)); } catch { /* ignore */ }
    document.body.classList.toggle('fx-off', !vis.fx);
    document.documentElement.style.setProperty('--fx-amt', String(vis.amt));
  };
  const amt = h('input', { type: 'range', min: 0.2, max: 1.6, step: 0.1, 'aria-label': 'Сила эффекта' }) as HTMLInputElement;
  amt.value = String(vis.amt);
  amt.addEventListener('change', () => { vis.amt = Number(amt.value); save(); });
  return h('div', {},
    card('Фон окна',
      sw('setFx', 'Живой фон', 'Мягкое движение цвета за панелями', () => vis.fx, (v) => { vis.fx = v; save(); usage('setting_change', 'fx'); }),
      row('Сила эффекта', null, amt)));
}

type ThemeApi = { read(): Record<string, unknown> | null; save(t: Record<string, unknown>): void };
function themeApi(): ThemeApi | null {
  return (window as unknown as { cvTheme?: ThemeApi }).cvTheme ?? null;
}

function colours(): HTMLElement {
  const api = themeApi();
  const theme: Record<string, unknown> = { ...(api?.read() ?? {}) };
  const save = () => api?.save({ ...theme });
  const accents = ['#bb86fc', '#ff8cc6', '#8fd3ff', '#8affc8', '#ffd58a', '#ff7a6b'];
  const swatches = h('div', { class: 'swatches' }, ...accents.map((c) => h('button', {
    class: 'swatch', type: 'button', style: `--c:${c}`, title: c,
    onclick: () => { theme.accent = c; save(); },
  })));
  const inkRow = h('div', { class: 'swatches' },
    h('button', { class: 'swatch ink-none', type: 'button', title: 'Без чернил', onclick: () => { delete theme.ink; save(); } }),
    ...Object.entries(INKS).map(([id, ink]) => h('button', {
      class: 'swatch', type: 'button', title: id,
      style: `--c:${ink.kind === 'solid' ? ink.colors[0] : `linear-gradient(135deg, ${ink.colors.join(', ')})`}`,
      onclick: () => { theme.ink = id; save(); },
    })));
  const colorInput = (key: string, label: string) => {
    const i = h('input', { type: 'color', value: typeof theme[key] === 'string' ? String(theme[key]) : key === 'bg' ? '#121212' : '#ffffff' }) as HTMLInputElement;
    i.addEventListener('change', () => { theme[key] = i.value; save(); });
    return row(label, null, h('div', { class: 'row-gap' }, i, h('button', { class: 'link', type: 'button', onclick: () => { delete theme[key]; save(); } }, 'Сбросить')));
  };
  const strength = (key: 'noise' | 'glow', label: string) => {
    const r = h('input', { type: 'range', min: 0, max: 1, step: 0.05, 'aria-label': label }) as HTMLInputElement;
    const v = theme[key];
    r.value = String(v === true ? 0.5 : typeof v === 'number' ? v : 0);
    r.addEventListener('change', () => { theme[key] = Number(r.value); save(); });
    return row(label, null, r);
  };
  return h('div', {},
    card('Акцент', swatches),
    card('Чернила', h('p', { class: 'muted' }, 'Перекрашивают тексты и значки'), inkRow),
    card('Свои цвета', colorInput('text', 'Цвет текста'), colorInput('bg', 'Цвет фона'), colorInput('icon', 'Цвет значков')),
    card('Фактура', strength('noise', 'Зерно'), strength('glow', 'Свечение')),
    h('div', { class: 'row-end' }, h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => { for (const k of Object.keys(theme)) delete theme[k]; save(); } }, 'Вернуть тему по умолчанию')));
}

function notifications(): HTMLElement {
  const prefs = readPrefs();
  const stateLine = h('p', { class: 'watch-state', id: 'watchState' }, watchText());
  disposers.push(onWatchChange(() => (stateLine.textContent = watchText())));
  const flag = (k: keyof typeof prefs, id: string, label: string, hint: string | null, extra?: (v: boolean) => void) =>
    sw(id, label, hint, () => prefs[k], (v) => { prefs[k] = v; savePrefs(prefs); extra?.(v); });
  const tg = readTg();
  const tgLine = h('p', { class: 'muted' }, tg.linked ? `Telegram подключён${tg.name ? ` · ${tg.name}` : ''}` : 'Telegram не подключён');
  const tgBox = h('div', { class: 'row-gap' });
  const renderTg = () => {
    clear(tgBox);
    const cur = readTg();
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
      await invoke('notify_tg', { a, lang: currentLang() });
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
      url = ((await invoke<{ url?: string }>('notify_tg', { a: 'link', lang: currentLang() })) ?? {}).url;
    } catch (e) {
      notify('error', tgErrorText(String(e)), false);
      return;
    }
    if (!isTelegramBotLink(url)) {
      notify('error', tgErrorText(''), false);
      return;
    }
    invoke('open_url', { url }).catch(() => {});
    tgLine.textContent = 'Ждём подтверждения в Telegram…';
    const until = Date.now() + 180_000;
    const poll = async () => {
      if (Date.now() > until) { renderTg(); return; }
      try {
        const s = await invoke<{ linked?: boolean; name?: string }>('notify_tg', { a: 'status', lang: currentLang() });
        if (s?.linked) {
          saveTg({ linked: true, name: typeof s.name === 'string' ? s.name : '' });
          prefs.tg = true;
          savePrefs(prefs);
          notify('success', 'Telegram подключён — сюда придёт «рендер готов»');
          renderTg();
          return;
        }
      } catch { /* keep waiting */ }
      setTimeout(poll, 2500);
    };
    setTimeout(poll, 2500);
  };
  renderTg();
  return h('div', {},
    card('Когда рендер закончится', stateLine,
      flag('render', 'setRender', 'Следить за рендером в DaVinci', 'Studio заметит конец рендера сама', (v) => void setWatch(v)),
      flag('popup', 'setPopup', 'Показывать уведомление', null),
      flag('sound', 'setSound', 'Проигрывать звук', null)),
    card('Telegram', tgLine, flag('tg', 'setTg', 'Присылать в Telegram', null), tgBox));
}

function pathField(initial: Promise<string>, apply: (p: string) => Promise<void>): HTMLElement {
  const input = h('input', { type: 'text', class: 'path', spellcheck: 'false', 'data-user': '1' }) as HTMLInputElement;
  initial.then((p) => (input.value = p)).catch(() => {});
  const commit = async (p: string) => {
    try {
      await apply(p);
      input.value = p;
    } catch (e) {
      notify('error', String(e));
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

function storage(): HTMLElement {
  const exportRow = pathField(invoke<string>('get_export_path'), async (p) => {
    await invoke('set_export_path', { path: p });
    notify('success', 'Путь экспорта обновлен');
  });
  const libLine = h('p', { class: 'muted' });
  const libBox = h('div', { class: 'row-gap' });
  const loadLib = async () => {
    clear(libBox);
    try {
      const s = await invoke<{ path?: string; missing?: boolean; bytes?: number }>('get_lib_store');
      libLine.textContent = s?.missing ? 'Диск с Библиотекой не подключён — подключите его или нажмите «Вернуть»' : s?.path || 'Внутри Studio, на системном диске';
      append(libBox,
        h('button', { class: 'btn btn-sm', type: 'button', onclick: async () => { const p = await openFolderDialog(''); if (p) void moveLib(p); } }, icon('folder'), 'Выбрать папку'),
        s?.path ? h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => void moveLib(null) }, 'Вернуть') : null);
    } catch {
      libLine.textContent = 'Место хранения недоступно';
    }
  };
  const moveLib = async (p: string | null) => {
    libLine.textContent = 'Переношу Библиотеку…';
    try {
      await invoke('set_lib_store', { path: p });
      notify('success', p ? 'Библиотека Corvanta теперь хранится в выбранной папке' : 'Библиотека Corvanta снова хранится внутри Studio');
      usage('lib_store', p ? 'custom' : 'default');
    } catch (e) {
      notify('error', e === 'busy' ? 'Часть файлов занята — закройте DaVinci и попробуйте ещё раз' : 'Не получилось перенести Библиотеку');
    }
    void loadLib();
  };
  void loadLib();
  const aiLine = h('span', { class: 'muted' }, '…');
  const loadAi = () => invoke<number>('sfx_ai_cache_size').then((b) => (aiLine.textContent = kbOrMb(Number(b) || 0))).catch(() => (aiLine.textContent = '—'));
  void loadAi();
  return h('div', {},
    card('Папка экспорта', h('p', { class: 'muted' }, 'Сюда Studio сохраняет нарезки, субтитры и картинки'), exportRow),
    card('Библиотека Corvanta', libLine, libBox),
    card('Анализ звуков', row('Размер анализа', null, aiLine),
      h('div', { class: 'row-end' }, h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: async () => {
        if (!(await confirmDialog('Удалить анализ звуков?', 'Studio разберёт папки заново в фоне.'))) return;
        try { await invoke('sfx_ai_clear'); void loadAi(); } catch (e) { notify('error', String(e)); }
      } }, 'Удалить анализ'))));
}

function updates(): HTMLElement {
  const status = h('p', { class: 'upd-line', id: 'updStatus' });
  const actions = h('div', { class: 'row-gap' });
  const notes = h('p', { class: 'muted' });
  const render = () => {
    status.textContent = statusText();
    clear(actions);
    notes.textContent = upd.state === 'available' ? notesText() : '';
    actions.append(h('button', { class: 'btn btn-sm', type: 'button', disabled: upd.state === 'checking' || upd.state === 'installing', onclick: () => void checkNow(true) }, icon('update'), 'Проверить'));
    if (upd.state === 'available') actions.append(h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void install(false) }, 'Обновить'));
  };
  disposers.push(onUpdChange(render));
  render();
  return h('div', {},
    card('Обновления', status, notes, actions,
      sw('setAutoUpd', 'Обновляться автоматически', 'Studio поставит обновление, пока вы не работаете', () => upd.prefs.auto, (v) => setAuto(v))),
    card('История версий', releaseList()));
}

function more(): HTMLElement {
  let less = false;
  try { less = localStorage.getItem('lessEdits') === 'true'; } catch { /* ignore */ }
  return h('div', {},
    card('Данные', sw('setTelemetry', 'Отправлять статистику и отчёты об ошибках', 'Без личных данных: помогает нам чинить Studio', () => invoke<boolean>('get_telemetry_enabled'),
      async (v) => { await invoke('set_telemetry_enabled', { enabled: v }); })),
    card('Помощь',
      h('div', { class: 'row-gap wrap' },
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => invoke('open_logs').catch((e) => notify('error', String(e))) }, icon('folder'), 'Открыть логи'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => invoke('open_url', { url: SUPPORT_CHAT }).catch(() => {}) }, icon('feedback'), 'Чат поддержки'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => { close(); hooks.openFeedback('idea'); } }, icon('send'), 'Написать нам'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => { close(); window.dispatchEvent(new CustomEvent('cv-open-tour')); } }, icon('sparkle'), 'Показать знакомство'))),
    card('Магия', sw('setLessEdits', 'Меньше правок от заказчиков', null, () => less, (v) => {
      try { localStorage.setItem('lessEdits', String(v)); } catch { /* ignore */ }
      usage('setting_change', 'placebo');
      if (v) notify('success', 'Магический запрос отправлен ✨');
      else notify('info', 'Заказчики снова могут просить правки');
    })));
}

function soundPlaces(kind: 'sources' | 'collections' | 'tags'): () => HTMLElement {
  const title = { sources: 'Папки', collections: 'Коллекции', tags: 'Теги' }[kind];
  return () => h('div', {}, card(`${title} · ${state.soundSection === 'music' ? 'Music' : 'Sound FX'}`,
    h('p', { class: 'muted' }, kind === 'sources' ? 'Подключённые папки появятся здесь.' : kind === 'collections' ? 'Собирайте любимые звуки в коллекции.' : 'Теги помогают находить звуки быстрее.')));
}

const SECTIONS: Section[] = [
  { id: 'general', label: 'Основные', icon: 'settings', build: general },
  { id: 'window', label: 'Окно', icon: 'window', build: windowSection },
  { id: 'colours', label: 'Цвета', icon: 'palette', build: colours, isNew: 'cv_new_theme_seen' },
  { id: 'notifications', label: 'Уведомления', icon: 'bell', build: notifications, isNew: 'cv_new_notify_seen' },
  { id: 'storage', label: 'Хранение', icon: 'disk', build: storage },
  { id: 'modules', label: 'Модули', icon: 'box', build: modulesSection },
  { id: 'updates', label: 'Обновления', icon: 'update', build: updates },
  { id: 'more', label: 'Ещё', icon: 'dots', build: more },
  { id: 'sources', label: 'Папки', icon: 'folder', build: soundPlaces('sources') },
  { id: 'collections', label: 'Коллекции', icon: 'presets', build: soundPlaces('collections') },
  { id: 'tags', label: 'Теги', icon: 'fonts', build: soundPlaces('tags') },
];

export function isSettingsOpen(): boolean {
  return !!handle && !handle.closed;
}

function close(): void {
  handle?.close();
}

// Where the settings button opens: the unseen "new" sections first.
export function defaultSection(): string {
  if (!seen('cv_new_notify_seen')) return 'notifications';
  if (!seen('cv_new_theme_seen')) return 'colours';
  return 'sources';
}

export function openSettings(section?: string): void {
  const want = SECTIONS.find((s) => s.id === section)?.id ?? (section === undefined ? defaultSection() : 'general');
  if (isSettingsOpen() && currentShow) {
    currentShow(want);
    return;
  }
  const list = h('nav', { class: 'set-nav' });
  const content = h('div', { class: 'set-content' });
  const search = h('input', { type: 'search', class: 'set-search', placeholder: 'Поиск в настройках', 'aria-label': 'Поиск в настройках' }) as HTMLInputElement;
  const body = h('div', { class: 'settings' },
    h('aside', { class: 'set-side' }, h('h2', {}, 'Настройки'), h('label', { class: 'search-box' }, icon('search'), search), list),
    content);
  const texts = new Map<string, string>();
  // A section element may carry its own dispose (the modules panel does).
  const disposeOf = (el: Element | null) => (el as (Element & { dispose?: () => void }) | null)?.dispose?.();
  let shownEl: HTMLElement | null = null;
  const show = (id: string) => {
    for (const d of disposers) d();
    disposers = [];
    disposeOf(shownEl);
    const s = SECTIONS.find((x) => x.id === id)!;
    if (s.isNew) {
      markSeen(s.isNew);
      list.querySelector(`[data-id="${id}"] .new`)?.remove();
    }
    list.querySelectorAll<HTMLElement>('.set-link').forEach((b) => b.classList.toggle('active', b.dataset.id === id));
    clear(content);
    shownEl = s.build();
    content.append(h('h2', { class: 'set-title' }, s.label), shownEl);
  };
  for (const s of SECTIONS) {
    list.append(h('button', { class: 'set-link', type: 'button', 'data-id': s.id, onclick: () => show(s.id) },
      icon(s.icon), h('span', {}, s.label), s.isNew && !seen(s.isNew) ? h('span', { class: 'new' }, 'new') : null));
  }
  // The search matches the visible texts of each section.
  search.addEventListener('input', () => {
    const q = search.value.trim().toLowerCase();
    for (const s of SECTIONS) {
      if (!texts.has(s.id)) {
        // A throw-away copy of the section, read for its texts; whatever it
        // subscribed to goes with it.
        const mark = disposers.length;
        const probe = s.build();
        probe.style.display = 'none';
        document.body.appendChild(probe);
        const vis = [...probe.querySelectorAll<HTMLElement>('*')].filter((e) => !e.hidden && !e.closest('[hidden]'));
        texts.set(s.id, (s.label + ' ' + vis.map((e) => (e.childElementCount ? '' : e.textContent ?? '')).join(' ')).toLowerCase());
        probe.remove();
        for (const d of disposers.splice(mark)) d();
        disposeOf(probe);
      }
      const btn = list.querySelector<HTMLElement>(`[data-id="${s.id}"]`)!;
      btn.hidden = !!q && !texts.get(s.id)!.includes(q) && !texts.get(s.id)!.includes(t(q).toLowerCase());
    }
  });
  currentShow = show;
  handle = openOverlay(body, { cls: 'settings-card', label: 'Настройки', onClose: () => { for (const d of disposers) d(); disposers = []; disposeOf(shownEl); shownEl = null; } });
  show(want);
}

export function settingsContextLabel(): string {
  return sectionLabel();
}
