// Page tests of the frame in a DOM: commands are stubbed at the module's
// invoke with the reply shapes of the command table.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Stub = Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;
const calls: { cmd: string; args: Record<string, unknown> }[] = [];

let deliver: (name: string, payload: unknown) => void = () => {};

async function stub(replies: Stub): Promise<void> {
  calls.length = 0;
  const ipc = await import('../ipc');
  deliver = ipc.deliver;
  ipc.setInvokeTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw `command ${cmd} not found`;
    const r = replies[cmd];
    return typeof r === 'function' ? (r as (a: Record<string, unknown>) => unknown)(args) : r;
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  vi.resetModules();
  // No event stream in the DOM under test: events are handed in with deliver.
  vi.stubGlobal('EventSource', undefined);
});

describe('notices', () => {
  it('show at most three and never the same text twice', async () => {
    await stub({});
    const { notify, shownNoticeTexts } = await import('./services');
    notify('info', 'a');
    notify('info', 'b');
    notify('info', 'a');
    expect(shownNoticeTexts()).toEqual(['b', 'a']);
    notify('success', 'c');
    notify('success', 'd');
    expect(document.querySelectorAll('#toasts .toast').length).toBe(3);
    expect(shownNoticeTexts()).toEqual(['a', 'c', 'd']);
  });

  it('an error notice offers a report unless told not to', async () => {
    await stub({});
    const { notify } = await import('./services');
    notify('error', 'сломалось');
    notify('error', 'тихо', false);
    const acts = [...document.querySelectorAll('#toasts .toast')].map((t) => t.querySelector('.toast-act')?.textContent ?? null);
    expect(acts).toEqual(['Сообщить', null]);
  });
});

describe('language', () => {
  it('translates the frame, texts with numbers and new nodes, and restores Russian', async () => {
    await stub({ set_tray_lang: null });
    const { initI18n, setLang } = await import('./i18n_dom');
    document.body.innerHTML = '<div id="app"><button title="Настройки">Настройки</button><span id="eta">осталось ~2 ч 15 мин</span><span data-user="1">Музыка</span><textarea placeholder="Настройки">Музыка</textarea></div>';
    initI18n();
    setLang('en');
    expect(document.querySelector('button')!.textContent).toBe('Settings');
    expect(document.querySelector('button')!.title).toBe('Settings');
    expect(document.getElementById('eta')!.textContent).toBe('2 h 15 min left');
    expect(document.querySelector('[data-user]')!.textContent).toBe('Музыка');
    // A text box keeps the user's text; its placeholder is ours.
    expect(document.querySelector('textarea')!.value).toBe('Музыка');
    expect(document.querySelector('textarea')!.placeholder).toBe('Settings');
    const box = document.createElement('textarea');
    box.placeholder = 'Проверяю…';
    document.getElementById('app')!.appendChild(box);
    await new Promise((r) => setTimeout(r, 0));
    expect(box.placeholder).toBe('Checking…');
    expect(calls).toContainEqual({ cmd: 'set_tray_lang', args: { lang: 'en' } });
    expect(localStorage.getItem('app_lang')).toBe('en');
    const late = document.createElement('p');
    late.textContent = 'Проверяю…';
    document.getElementById('app')!.appendChild(late);
    await new Promise((r) => setTimeout(r, 0));
    expect(late.textContent).toBe('Checking…');
    setLang('ru');
    expect(document.querySelector('button')!.textContent).toBe('Настройки');
    expect(document.getElementById('eta')!.textContent).toBe('осталось ~2 ч 15 мин');
  });
});

describe('release notes at start', () => {
  const log = [
    { v: '1.0.39', title: 'Мелочи', quiet: true },
    { v: '1.0.38', title: 'Уведомления о рендере', new: ['Рендер'] },
  ];
  it.each([
    ['first start stores the version and shows nothing', null, null, null],
    ['an update opens the newest loud entry', '1.0.30', 'Уведомления о рендере', null],
    ['only quiet entries give a notice', '1.0.38', null, 'Studio обновилась до 1.0.39: мелочи'],
  ])('%s', async (_n, stored, windowTitle, noticeText) => {
    await stub({ log_usage: null });
    (window as unknown as { CV_CHANGELOG: unknown }).CV_CHANGELOG = log;
    if (stored) localStorage.setItem('last_seen_version', stored);
    const { offerReleaseNotes } = await import('./release_notes');
    const { shownNoticeTexts } = await import('./services');
    offerReleaseNotes();
    expect(localStorage.getItem('last_seen_version')).toBe('1.0.39');
    expect(document.querySelector('.news h2')?.textContent ?? null).toBe(windowTitle);
    expect(shownNoticeTexts()[0] ?? null).toBe(noticeText);
  });
});

describe('hotkey failures', () => {
  it('tell each pair once per run', async () => {
    await stub({});
    const { hotkeyFailures } = await import('./frame');
    const { shownNoticeTexts } = await import('./services');
    hotkeyFailures([[1, 'Alt+Q'], [2, 'Alt+W']]);
    hotkeyFailures([[1, 'Alt+Q']]);
    expect(shownNoticeTexts()).toEqual([
      'Сочетание Alt+Q занято другой программой — Studio по нему не открывается. Выберите другое в настройках',
      'Сочетание Alt+W занято другой программой — быстрое меню по нему не открывается. Выберите другое в настройках',
    ]);
  });
});

describe('render notifications', () => {
  it('a finished render calls notify_show, a cancelled one nothing', async () => {
    await stub({ notify_show: null, log_usage: null, render_watch_set: { state: 'ok', rendering: false, project: '', page: '', on: true } });
    const { initRenderWatch } = await import('./render_watch');
    initRenderWatch();
    deliver('davinci-render', { project: 'P', jobs: [{ st: 'Cancelled' }] });
    expect(calls.filter((c) => c.cmd === 'notify_show')).toEqual([]);
    deliver('davinci-render', { project: 'P', jobs: [{ st: 'Complete', file: 'cut.mp4', ms: 5000, dir: '/out' }] });
    const shown = calls.filter((c) => c.cmd === 'notify_show');
    expect(shown).toEqual([{ cmd: 'notify_show', args: { title: 'Рендер готов', body: 'cut.mp4 · 5 с', sub: 'P', folder: '/out', popup: true, sound: 'done', btn: 'Открыть папку' } }]);
    expect(calls).toContainEqual({ cmd: 'log_usage', args: { event: 'render_notify', payload: 'done:pc' } });
  });
});

describe('message inbox', () => {
  it('shows one message at a time as text and marks it read', async () => {
    await stub({ inbox_fetch: [{ id: 7, text: '<b>привет</b> https://corvanta.studio/x', at: 0 }, { id: 8, text: 'второе', at: 0 }], inbox_read: null, log_usage: null, open_url: null });
    const { fetchInbox } = await import('./inbox');
    await fetchInbox(true);
    const card = document.querySelector('.inbox-card')!;
    expect(card.querySelector('.inbox-text b')).toBeNull();
    expect(card.querySelector('.inbox-text')!.textContent).toBe('<b>привет</b> https://corvanta.studio/x');
    expect(card.querySelector('.inbox-text a')!.textContent).toBe('https://corvanta.studio/x');
    (card.querySelector('.btn') as HTMLButtonElement).click();
    expect(calls).toContainEqual({ cmd: 'inbox_read', args: { ids: [7] } });
    expect(document.querySelector('.inbox-card .inbox-text')!.textContent).toBe('второе');
  });
});

describe('overlays', () => {
  it('take the keyboard focus inside and give it back on close', async () => {
    const { openOverlay } = await import('./overlay');
    document.body.innerHTML = '<button id="opener">open</button>';
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    const body = document.createElement('div');
    body.innerHTML = '<button disabled>off</button><input id="first" />';
    const handle = openOverlay(body);
    expect(document.activeElement?.id).toBe('first');
    // A dialog with nothing to focus takes the focus itself.
    const bare = openOverlay(document.createElement('p'));
    expect(document.activeElement).toBe(bare.el);
    bare.close();
    expect(document.activeElement?.id).toBe('first');
    handle.close();
    expect(document.activeElement).toBe(opener);
    handle.close();
    expect(document.activeElement).toBe(opener);
  });
});

describe('DaVinci banner', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));
  it.each([
    ['missing: shown', false, false],
    ['present: stays hidden', true, true],
    ['the check failed: stays hidden', 'fail', true],
  ])('at start, DaVinci %s', async (_name, present, hidden) => {
    await stub({ is_davinci_present: present === 'fail' ? () => { throw 'boom'; } : present });
    const frame = await import('./frame');
    frame.buildFrame();
    frame.checkDavinciAtStart();
    await flush();
    expect((document.querySelector('.dv-banner') as HTMLElement).hidden).toBe(hidden);
  });

  it('the re-check hides the banner once DaVinci is there', async () => {
    let present = false;
    await stub({ is_davinci_present: () => present });
    const frame = await import('./frame');
    const { shownNoticeTexts } = await import('./services');
    frame.buildFrame();
    frame.checkDavinciAtStart();
    await flush();
    const banner = document.querySelector('.dv-banner') as HTMLElement;
    const recheck = [...banner.querySelectorAll('button')].find((b) => b.textContent === 'Проверить снова')!;
    recheck.click();
    await flush();
    expect(banner.hidden).toBe(false);
    expect(shownNoticeTexts()).toEqual(['DaVinci Resolve всё ещё не найден. Запустите Resolve хотя бы раз.']);
    present = true;
    recheck.click();
    await flush();
    expect(banner.hidden).toBe(true);
    expect(shownNoticeTexts().at(-1)).toBe('DaVinci Resolve обнаружен!');
  });
});
