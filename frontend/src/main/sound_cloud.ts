// The cloud library's panel of a sound section: its switch, the manifest
// sync and the file downloads as they go, the sync with the account (Sound
// FX), and the claim window of a cloud file.
import '../styles/sound_cloud.css';
import { listen } from '../ipc';
import { getSavedEmail } from '../commands/account';
import { getSfxCloudLib, reportCloudClaim, setSfxCloudLib, syncMetadataCloud } from '../commands/cloud';
import { syncSfxCloud } from '../commands/sounds';
import { h, clear } from '../lib/dom';
import {
  claimMessage, initialState, onDownload, onDownloadFailed, onSync, percent, sizeText, syncLine,
  type CloudDownloadEvent, type CloudKind, type CloudPanelState, type CloudSyncEvent,
} from '../lib/cloud_core';
import { openOverlay } from './overlay';
import { notify } from './services';
import { reloadLibraryFresh } from './sounds/library';
import { failText, errorWords, errorCode, rawText } from '../lib/error_text';

interface Panel { el: HTMLElement; state: CloudPanelState; render(): void }
const panels: Panel[] = [];
let listening = false;

function listenOnce(): void {
  if (listening) return;
  listening = true;
  listen<CloudSyncEvent>('cloud-sync', ({ payload }) => {
    if (!payload) return;
    for (const p of panels) { p.state = onSync(p.state, payload); p.render(); }
  });
  listen<CloudDownloadEvent>('cloud-download-progress', ({ payload }) => {
    if (!payload) return;
    for (const p of panels) { p.state = onDownload(p.state, payload); p.render(); }
  });
}

// A download the page started failed: its row says why.
export function cloudDownloadFailed(kind: CloudKind, file: string, error: string): void {
  for (const p of panels) {
    if (p.state.kind !== kind) continue;
    p.state = onDownloadFailed(p.state, file, error);
    p.render();
  }
}

export function mountCloudPanel(host: HTMLElement, kind: CloudKind): HTMLElement {
  listenOnce();
  const sw = h('input', { type: 'checkbox', 'aria-label': 'Показывать облачную библиотеку' }) as HTMLInputElement;
  const syncEl = h('p', { class: 'cloud-sync' });
  const list = h('ul', { class: 'cloud-downloads' });
  const el = h('section', { class: 'cloud-panel', 'data-kind': kind },
    h('div', { class: 'cloud-head' },
      h('h3', {}, kind === 'sfx' ? 'Облачные звуки' : 'Облачная музыка'),
      h('label', { class: 'switch', title: 'Показывать в списке' }, sw, h('i', {}))),
    syncEl, list);
  const panel: Panel = {
    el,
    state: initialState(kind),
    render() {
      const s = panel.state;
      sw.checked = s.enabled;
      el.classList.toggle('is-off', !s.enabled);
      syncEl.textContent = syncLine(s);
      syncEl.classList.toggle('is-busy', s.sync === 'checking');
      syncEl.classList.toggle('is-warn', s.sync === 'offline' || s.sync === 'error');
      clear(list);
      for (const d of s.downloads) {
        const p = percent(d);
        const status = d.failed ? `Не скачалось: ${d.failed}` : d.finished ? `Готово · ${sizeText(d.total)}`
          : p === null ? `${sizeText(d.done)}…` : `${p}% · ${sizeText(d.done)} из ${sizeText(d.total)}`;
        list.appendChild(h('li', { class: `cloud-dl${d.finished ? ' is-done' : ''}${d.failed ? ' is-failed' : ''}`, 'data-file': d.file },
          h('div', { class: 'cloud-dl-top' },
            h('span', { class: 'cloud-dl-name', title: d.file }, d.file),
            d.finished ? h('button', { class: 'cloud-claim-btn', type: 'button', title: 'Претензия на видео с этим файлом', onclick: () => void openCloudClaim(d.file, d.file) }, 'Претензия?') : null),
          h('div', { class: `bar${p === null && !d.finished && !d.failed ? ' indef' : ''}` }, h('i', { style: `width:${d.finished ? 100 : p ?? 0}%` })),
          h('span', { class: 'cloud-dl-status' }, status)));
      }
    },
  };
  sw.addEventListener('change', async () => {
    const want = sw.checked;
    try {
      await setSfxCloudLib(want, kind);
      panel.state = { ...panel.state, enabled: want };
      notify('info', want ? 'Облачная библиотека снова в списке' : 'Облачная библиотека скрыта из списка');
    } catch (e) {
      notify('error', failText('Не удалось сохранить', e));
    }
    panel.render();
  });
  if (kind === 'sfx') el.appendChild(accountSync());
  panels.push(panel);
  host.appendChild(el);
  panel.render();
  getSfxCloudLib(kind).then((r) => {
    panel.state = { ...panel.state, enabled: r.enabled, count: r.count };
    panel.render();
  }).catch((e) => console.warn('get_sfx_cloud_lib', e));
  return el;
}

// Statistics and collections with the account, one after the other.
function accountSync(): HTMLElement {
  const stats = h('li', { 'data-step': 'stats' }, 'Статистика: —');
  const meta = h('li', { 'data-step': 'meta' }, 'Коллекции: —');
  const btn = h('button', { class: 'btn btn-sm cloud-account-btn', type: 'button' }, 'Синхронизировать с аккаунтом') as HTMLButtonElement;
  const words: Record<string, string> = {
    Synced: 'синхронизировано', Updated: 'взяты из аккаунта', 'Local sounds wiped': 'статистика звуков сброшена по запросу сервиса',
    'Local effects wiped': 'статистика эффектов сброшена по запросу сервиса',
  };
  const step = async (li: HTMLElement, label: string, run: () => Promise<unknown>) => {
    li.className = 'is-busy';
    li.textContent = `${label}: отправляем…`;
    try {
      const r = String(await run());
      li.className = 'is-ok';
      li.textContent = `${label}: ${words[r] ?? r}`;
    } catch (e) {
      li.className = 'is-failed';
      li.textContent = `${label}: ${errorWords(e)}`;
    }
  };
  btn.addEventListener('click', async () => {
    const email = await getSavedEmail().catch(() => null);
    if (!email) {
      notify('info', 'Войдите в аккаунт, чтобы синхронизировать библиотеку');
      return;
    }
    btn.disabled = true;
    await step(stats, 'Статистика', () => syncSfxCloud(email));
    await step(meta, 'Коллекции', async () => {
      const r = await syncMetadataCloud(email);
      // The account's copy is on disk now: the page edits it, not its old one.
      if (r === 'Updated') await reloadLibraryFresh('sfx');
      return r;
    });
    btn.disabled = false;
  });
  return h('div', { class: 'cloud-account' }, btn, h('ul', { class: 'cloud-steps' }, stats, meta));
}

// The claim window of a cloud file: the service withdraws the file while
// it looks into the claim; its reason for a refusal is shown as it came.
export async function openCloudClaim(file: string, title: string): Promise<void> {
  const out = h('p', { class: 'cloud-claim-out', role: 'status' });
  const send = h('button', { class: 'btn btn-accent', type: 'button' }, 'Сообщить') as HTMLButtonElement;
  const body = h('div', { class: 'cloud-claim' },
    h('h2', {}, 'Претензия на видео?'),
    h('p', {}, `Если на ролик с «${title}» пришла претензия правообладателя — сообщите нам. Файл уберём из библиотеки для всех, пока разбираемся.`),
    send, out);
  const dlg = openOverlay(body, { cls: 'cloud-claim-dialog', label: 'Претензия' });
  send.addEventListener('click', async () => {
    send.disabled = true;
    out.className = 'cloud-claim-out';
    out.textContent = 'Отправляем…';
    try {
      await reportCloudClaim(file);
      out.classList.add('is-ok');
      out.textContent = 'Спасибо! Файл уберём из библиотеки, пока разбираемся.';
      setTimeout(() => dlg.close(), 2500);
    } catch (e) {
      out.classList.add('is-failed');
      out.textContent = claimMessage(errorCode(e) || rawText(e));
      send.disabled = false;
    }
  });
}
