// Render notifications: watch DaVinci Resolve, tell the user when a render
// ends (pop-up, sound, Telegram).
import { listen } from '../ipc';
import { notifyShow, notifyTg, renderWatchSet } from '../commands/resolve';
import { usage } from './services';
import { buildRenderNotice, davinciStateText, type RenderPayload } from '../lib/render_notify';
import { currentLang, t } from './i18n_dom';
import { state } from './frame';

export interface NotifyPrefs { render: boolean; sound: boolean; popup: boolean; tg: boolean }
export interface TgLink { linked: boolean; name: string }

export const watch = {
  davinci: null as { state?: string; rendering?: boolean; project?: string; on?: boolean } | null,
};
const views = new Set<() => void>();
export function onWatchChange(f: () => void): () => void {
  views.add(f);
  return () => views.delete(f);
}

export function readPrefs(): NotifyPrefs {
  const d: NotifyPrefs = { render: true, sound: true, popup: true, tg: true };
  try {
    const v = JSON.parse(localStorage.getItem('cv_notify') ?? 'null');
    if (v && typeof v === 'object') for (const k of Object.keys(d) as (keyof NotifyPrefs)[]) if (typeof v[k] === 'boolean') d[k] = v[k];
  } catch { /* defaults */ }
  return d;
}

export function savePrefs(p: NotifyPrefs): void {
  try { localStorage.setItem('cv_notify', JSON.stringify(p)); } catch { /* ignore */ }
}

export function readTg(): TgLink {
  try {
    const v = JSON.parse(localStorage.getItem('cv_notify_tg') ?? 'null');
    return { linked: !!v?.linked, name: typeof v?.name === 'string' ? v.name : '' };
  } catch {
    return { linked: false, name: '' };
  }
}

export function saveTg(t: TgLink): void {
  try { localStorage.setItem('cv_notify_tg', JSON.stringify(t)); } catch { /* ignore */ }
}

export function watchText(): string {
  if (!readPrefs().render) return davinciStateText(null);
  // Before the first answer of the watch: it is on, nothing is known yet.
  return davinciStateText(watch.davinci ?? { state: 'checking' });
}

let noscriptLogged = false;

async function sendTg(data: unknown, retry: boolean): Promise<void> {
  try {
    await notifyTg('send', currentLang(), data);
  } catch (e) {
    if (retry && (e === 'telegram' || e === 'net')) setTimeout(() => void sendTg(data, false), 30_000);
    if (e === 'blocked') saveTg({ linked: false, name: '' });
  }
}

export function handleRender(p: RenderPayload): void {
  const prefs = readPrefs();
  if (!prefs.render) return;
  // The pop-up speaks the interface language.
  const n = buildRenderNotice(p, t);
  if (!n) return;
  const channels: string[] = [];
  if (prefs.popup || prefs.sound) {
    channels.push('pc');
    notifyShow({
      title: n.title, body: n.body, sub: n.project || null, folder: n.folder, popup: prefs.popup,
      sound: prefs.sound ? n.st : null, btn: t('Открыть папку'),
    }).catch(() => {});
  }
  if (prefs.tg && readTg().linked && state.signedIn) {
    channels.push('tg');
    void sendTg({ st: n.st, project: n.project, files: n.files, ms: n.ms }, true);
  }
  usage('render_notify', `${n.st}:${channels.length ? channels.join('+') : 'none'}`);
}

export async function setWatch(on: boolean): Promise<void> {
  try {
    const s = await renderWatchSet(on);
    if (s && typeof s === 'object') watch.davinci = s;
  } catch { /* the state line keeps its last text */ }
  for (const f of views) f();
}

export function initRenderWatch(): void {
  listen<{ state?: string; rendering?: boolean; project?: string; on?: boolean }>('davinci-state', ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    watch.davinci = payload;
    if (payload.state === 'noscript' && !noscriptLogged) {
      noscriptLogged = true;
      usage('davinci_noscript');
    }
    for (const f of views) f();
  });
  listen<RenderPayload>('davinci-render', ({ payload }) => handleRender(payload));
  void setWatch(readPrefs().render);
}
