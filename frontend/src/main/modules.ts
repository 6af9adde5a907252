// The modules panel: local AI and engine modules with progress, the
// generation tiers and the cut-out model.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { listen } from '../ipc';
import * as cmd from '../commands/modules';
import type { CutoutState, GpuInfo } from '../commands/modules';
import { notify, usage, confirmDialog } from './services';
import { GEN_TIERS, NET_RETRY_MS, genFilesLeft, genUnavailableLine, moduleBadge, moduleLine, moduleName, notForThisSystem, startInstallDelay, totalProgress, usageErrorCode, waitsForService, type ModuleRow, type ModulesState } from '../lib/modules_core';
import { hhmm } from '../lib/text';
import { formatBytes } from '../lib/text';
import { errorWords } from '../lib/error_text';


export const mods = {
  state: null as ModulesState | null,
  cutout: null as CutoutState | null,
  cutoutGot: 0, cutoutTotal: 0,
  gpu: undefined as GpuInfo | null | undefined,
  wasRunning: false,
  startedAllOk: false,
  // When the next automatic try after a run without a connection comes (0: none).
  retryAt: 0,
  retryTimer: 0 as ReturnType<typeof setTimeout> | 0,
};

function install(): void {
  cmd.modulesInstall().catch(() => {});
}

// The panel's buttons: a run now, in place of a scheduled retry.
function installNow(): void {
  clearRetry();
  install();
}

function clearRetry(): void {
  if (mods.retryTimer) clearTimeout(mods.retryTimer);
  mods.retryTimer = 0;
  mods.retryAt = 0;
}

function scheduleRetry(): void {
  clearRetry();
  mods.retryAt = Date.now() + NET_RETRY_MS;
  mods.retryTimer = setTimeout(() => { mods.retryTimer = 0; mods.retryAt = 0; install(); }, NET_RETRY_MS);
}
const views = new Set<() => void>();
export function onModulesChange(f: () => void): () => void {
  views.add(f);
  return () => views.delete(f);
}
function changed(): void {
  for (const f of views) f();
}


export function modulesBusy(): boolean {
  return !!mods.state?.running || !!mods.cutout?.modelBusy;
}

function baseMods(s: ModulesState | null): ModuleRow[] {
  return (s?.mods ?? []).filter((m) => !m.id.startsWith('gen_'));
}

function onState(s: ModulesState): void {
  const wasRunning = mods.wasRunning;
  mods.state = s;
  mods.wasRunning = !!s.running;
  if (wasRunning && !s.running) {
    const base = baseMods(s);
    const failed = base.find((m) => m.status === 'err' && !notForThisSystem(m));
    if (failed) {
      usage('modules_install_fail', usageErrorCode(failed.error));
      if (waitsForService(failed)) scheduleRetry();
    } else if (base.every((m) => m.status === 'ok')) {
      clearRetry();
      usage('modules_install_done');
      if (!mods.startedAllOk) notify('success', 'Модули на месте — поиск по смыслу включён. Studio разбирает ваши папки в фоне');
    }
  }
  changed();
}

// The line the sound library shows while modules are missing.
export function waitingLine(): string | null {
  const base = baseMods(mods.state);
  if (!base.length || base.every((m) => m.status === 'ok')) return null;
  if (!mods.state?.running && base.some((m) => m.status === 'err' && !notForThisSystem(m))) return 'Поиск по смыслу не включился: модули не скачались. Настройки → Модули — «Повторить»';
  if (!mods.state?.running && base.every((m) => m.status === 'ok' || notForThisSystem(m))) return 'Поиск по смыслу для этой системы ещё готовится — появится с обновлением Studio. Пока ищется только по названиям';
  return `Поиск по смыслу ещё готовится — Studio докачивает модули (${totalProgress(base)}%). Пока ищется только по названиям`;
}

export async function startModules(): Promise<void> {
  listen<ModulesState>('modules-progress', ({ payload }) => { if (payload && Array.isArray(payload.mods)) onState(payload); });
  listen<{ got?: number; total?: number; done?: boolean }>('cutout-model-progress', ({ payload }) => {
    mods.cutoutGot = Number(payload?.got) || 0;
    mods.cutoutTotal = Number(payload?.total) || 0;
    if (payload?.done) void loadCutout();
    changed();
  });
  try {
    const s = await cmd.modulesState();
    if (!s || !Array.isArray(s.mods)) return;
    mods.state = s;
    const plan = startInstallDelay(baseMods(s));
    mods.startedAllOk = plan.quiet;
    changed();
    setTimeout(async () => {
      if ((await cmd.modulesInstall().catch(() => false)) && !plan.quiet) usage('modules_install_start');
    }, plan.ms);
  } catch { /* no modules back end: the panel says so */ }
}

async function loadCutout(): Promise<void> {
  try { mods.cutout = await cmd.cutoutState(); } catch { mods.cutout = null; }
  changed();
}

function modRow(m: ModuleRow): HTMLElement {
  const pct = m.size ? Math.floor((Math.min(m.done, m.size) / m.size) * 100) : 0;
  const badge = moduleBadge(m);
  return h('div', { class: `mod-row st-${badge.cls}` },
    h('div', { class: 'mod-main' },
      h('b', {}, moduleName(m.id)),
      h('span', { class: 'mod-line' }, moduleLine(m)),
      m.status === 'load' ? h('div', { class: 'bar' }, h('i', { style: `width:${pct}%` })) : null),
    h('span', { class: `pill pill-${badge.cls}` }, badge.label),
    badge.retry ? h('button', { class: 'btn btn-sm', type: 'button', onclick: () => installNow() }, 'Повторить') : null);
}

type TierAction = 'want' | 'pause' | 'cancel' | 'delete';
const TIER_ACTIONS: Record<TierAction, (id: string) => Promise<unknown>> = {
  want: cmd.modulesWant, pause: cmd.modulesPause, cancel: cmd.modulesCancel, delete: cmd.modulesDelete,
};

async function tierAction(action: TierAction, id: string): Promise<void> {
  try {
    const r = await TIER_ACTIONS[action](id);
    if (action === 'delete' && typeof r === 'number') notify('success', `Освобождено ${formatBytes(r)}`);
    if (action === 'want') install();
  } catch (e) {
    notify('error', e === 'no_gpu' || e === 'no_list' ? genUnavailableLine(e) ?? ''
      : errorWords(e, { busy: 'Модель сейчас занята — попробуйте чуть позже', disk: 'Не получилось записать файлы на диск' }));
  }
}

function genCard(s: ModulesState): HTMLElement {
  const byId = new Map(s.mods.map((m) => [m.id, m]));
  const off = genUnavailableLine(s.gen_off);
  // Nothing to download where it cannot run: the card says why instead.
  // What was installed before can still go.
  if (off) return h('div', { class: 'card gen-card' }, h('h3', {}, 'Генерация музыки'), h('p', { class: 'muted gen-off' }, off),
    genFilesLeft(s.mods) ? h('div', { class: 'row-end' }, h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: async () => {
      if (await confirmDialog('Удалить файлы генерации?', 'Все скачанные модели генерации музыки будут удалены.')) void tierAction('delete', 'gen_fast');
    } }, 'Удалить')) : null);
  return h('div', { class: 'card gen-card' },
    h('h3', {}, 'Генерация музыки'),
    mods.gpu ? h('p', { class: 'muted' }, `Видеокарта: ${mods.gpu.gpu}, ${mods.gpu.vram} ГБ`) : null,
    ...GEN_TIERS.map((t) => {
      const m = byId.get(t.id) ?? { id: t.id, status: 'need', size: 0, done: 0, speed: 0, error: '', need: 0 };
      const badge = moduleBadge(m);
      const act = notForThisSystem(m) ? null : m.status === 'ok'
        ? h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: async () => { if (await confirmDialog('Удалить модель?', `«${t.name}» и модели выше будут удалены.`)) void tierAction('delete', t.id); } }, 'Удалить')
        : m.status === 'load' || m.status === 'wait'
          ? h('span', { class: 'row-gap' },
            h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => void tierAction('pause', t.id) }, 'Пауза'),
            h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => void tierAction('cancel', t.id) }, 'Отмена'))
          : h('button', { class: 'btn btn-sm', type: 'button', onclick: () => void tierAction('want', t.id) }, m.status === 'pause' ? 'Продолжить' : 'Скачать');
      return h('div', { class: 'mod-row' },
        h('div', { class: 'mod-main' }, h('b', {}, t.name),
          h('span', { class: 'mod-line' }, t.id === 'gen_best' && m.status === 'need' ? 'Рекомендуется видеокарта с 12 ГБ' : moduleLine(m))),
        h('span', { class: `pill pill-${badge.cls}` }, badge.label), act);
    }));
}

function cutoutCard(): HTMLElement {
  const c = mods.cutout;
  const busy = !!c?.modelBusy;
  // The own engine needs no model, and a download with no digest to check is
  // never offered.
  const line = !c ? 'Состояние недоступно' : c.model ? `Установлена · ${formatBytes(c.modelSize ?? 0)}` : busy ? `Скачивается · ${formatBytes(mods.cutoutGot)} из ${formatBytes(mods.cutoutTotal)}`
    : c.own ? 'Не нужна: встроенный движок вырезает без неё' : c.download ? 'Не установлена' : 'Не установлена · скачать пока нельзя';
  return h('div', { class: 'card' },
    h('h3', {}, 'Нейросеть для вырезки фона'),
    h('p', { class: 'muted cutout-model-line' }, line),
    c && (c.model || (c.download && !c.own)) ? h('div', { class: 'row-end' }, c.model
      ? h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: async () => {
        if (!(await confirmDialog('Удалить нейросеть?', 'Её можно будет скачать снова.'))) return;
        try { mods.cutout = await cmd.cutoutModelDelete(); changed(); } catch (e) { notify('error', errorWords(e)); }
      } }, 'Удалить')
      : h('button', { class: 'btn btn-sm', type: 'button', disabled: busy, onclick: async () => {
        try { mods.cutout = await cmd.cutoutModelGet(); changed(); } catch (e) { notify('error', e === 'space' ? 'Не хватает места на диске' : e === 'net' ? 'Нет связи с сервером — попробуйте позже' : e === 'sum' ? 'Нейросеть скачалась с ошибкой: файл не совпал с опубликованным — попробуйте позже' : 'Не получилось скачать нейросеть'); }
      } }, 'Скачать')) : null);
}

// One line in words for a run that failed, instead of a red mark per row.
function failureLine(s: ModulesState): HTMLElement | null {
  if (s.running) return null;
  const failed = baseMods(s).find((m) => m.status === 'err' && !notForThisSystem(m));
  if (!failed) return null;
  const next = mods.retryAt ? ` Studio попробует снова в ${hhmm(new Date(mods.retryAt))}.` : '';
  const text = failed.error === 'net' ? `Модули не скачались: нет связи с сервером.${next}`
    : failed.error === 'bad_list' ? `Модули не скачались: сервис ответил что-то неожиданное вместо списка модулей.${next}`
      : failed.error === 'server' ? `Модули не скачались: сервис модулей ответил ошибкой.${next}`
      : `Модули не скачались: ${moduleLine(failed).replace(/^./, (c) => c.toLowerCase())}.`;
  return h('p', { class: 'mod-failure' }, text);
}

export function modulesSection(): HTMLElement {
  const el = h('div', { class: 'modules' });
  const render = () => {
    clear(el);
    const s = mods.state;
    if (!s) {
      el.append(h('div', { class: 'card' }, h('h3', {}, 'Модули'), h('p', { class: 'muted' }, 'Список модулей пока недоступен.')));
    } else {
      const base = baseMods(s);
      el.append(h('div', { class: 'card' },
        h('div', { class: 'row-between' }, h('h3', {}, 'Модули Studio'),
          h('span', { class: 'muted mod-space' },
            s.disk ? `Занято модулями ${formatBytes(s.disk)}` : '',
            s.disk && s.free ? ' · ' : '',
            s.free ? `Свободно на диске ${formatBytes(s.free)}` : '')),
        failureLine(s),
        ...base.map(modRow),
        !s.running && base.some((m) => m.status !== 'ok' && !notForThisSystem(m)) ? h('div', { class: 'row-end' }, h('button', { class: 'btn btn-accent btn-sm', type: 'button', onclick: () => installNow() }, icon('linkdl'), 'Скачать модули')) : null));
      if (s.gen_off || s.mods.some((m) => m.id.startsWith('gen_'))) el.append(genCard(s));
    }
    el.append(cutoutCard());
  };
  const off = onModulesChange(render);
  render();
  if (mods.gpu === undefined) cmd.gpuInfo().then((g) => { mods.gpu = g ?? null; changed(); }).catch(() => { mods.gpu = null; });
  if (!mods.cutout) void loadCutout();
  (el as HTMLElement & { dispose?: () => void }).dispose = off;
  return el;
}
