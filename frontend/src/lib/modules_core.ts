// Texts of the modules panel.
import { formatBytes } from './text';

export interface ModuleRow { id: string; status: string; size: number; done: number; speed: number; error: string; need: number }
// `disk`: bytes the module folders take; `free`: bytes free on their drive.
export interface ModulesState { running: boolean; net: boolean; dir: string; gen_dir: string; ver: string; gen_off?: string; disk: number; free?: number; mods: ModuleRow[] }

export const STATUS_LABELS: Record<string, string> = {
  ok: 'Установлен',
  need: 'Не установлен',
  wait: 'В очереди',
  load: 'Скачивается',
  unpack: 'Устанавливается',
  err: 'Не вышло',
  pause: 'На паузе',
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

const MODULE_NAMES: Record<string, string> = {
  engine: 'Движок Studio', sound: 'Анализ звуков', rhythm: 'Ритм музыки', subs: 'Субтитры',
  python: 'Python', search: 'Поиск по смыслу', music: 'Подбор музыки', helper: 'Помощник Studio',
};

// The user sees names, never the ids of the manifest.
export function moduleName(id: string): string {
  return MODULE_NAMES[id] ?? 'Модуль Studio';
}

// A module with no build for this system has not failed: no retry can help
// until an update of Studio brings it.
export function notForThisSystem(m: ModuleRow): boolean {
  return m.status === 'err' && m.error === 'none';
}

// No network, or a list of modules that the service answered unreadably:
// nothing the module did, and Studio tries again by itself.
export function waitsForService(m: ModuleRow): boolean {
  return m.status === 'err' && (m.error === 'net' || m.error === 'server' || m.error === 'bad_list');
}

// The pill and whether "Повторить" is offered.
export function moduleBadge(m: ModuleRow): { label: string; cls: string; retry: boolean } {
  if (notForThisSystem(m)) return { label: 'Скоро', cls: 'need', retry: false };
  // No network is no fault of the module: its row stays calm (no red) while
  // Studio tries again by itself.
  if (m.status === 'err' && waitsForService(m)) return { label: statusLabel('err'), cls: 'need', retry: true };
  return { label: statusLabel(m.status), cls: m.status, retry: m.status === 'err' };
}

// Remaining time: rounded up to 5 s below a minute, else up to minutes.
export function etaText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '0 с';
  if (seconds < 60) return `${Math.min(60, Math.ceil(seconds / 5) * 5)} с`;
  return `${Math.ceil(seconds / 60)} мин`;
}

export function loadingLine(m: ModuleRow): string {
  const size = Math.max(0, m.size || 0);
  const done = Math.max(0, Math.min(size || Infinity, m.done || 0));
  const pct = size ? Math.floor((done / size) * 100) : 0;
  const speed = Math.max(0, m.speed || 0);
  const eta = speed > 0 ? etaText((size - done) / speed) : '…';
  return `${pct}% · ${formatBytes(done)} из ${formatBytes(size)} · ${formatBytes(speed)}/с · ещё ~${eta}`;
}

export function errorLine(m: ModuleRow): string {
  switch (m.error) {
    case 'net':
      return 'Нет связи с сервером — Studio попробует снова сама';
    case 'none':
      return 'Для этой системы модуль ещё готовится — появится с обновлением Studio';
    case 'bad_list':
    case 'server':
      // The line above the rows says what the service did, once.
      return 'Ждёт списка модулей от сервиса';
    case 'space':
      return `Не хватает места на диске — нужно ещё ${formatBytes(m.need || 0)}`;
    case 'sha':
      return 'Файл пришёл повреждённым — нажмите «Повторить», скачаю заново';
    case 'disk':
      return 'Не получилось записать файлы на диск';
    default:
      return 'Не получилось поставить';
  }
}

export function moduleLine(m: ModuleRow): string {
  if (m.status === 'load') return loadingLine(m);
  if (m.status === 'unpack') return 'Распаковываю и проверяю';
  if (m.status === 'err') return errorLine(m);
  return statusLabel(m.status);
}

// At start: modules that are missing are installed a few seconds after the
// window shows; when all are in place a quiet run re-checks them later.
export const START_INSTALL_MS = 4_000;
export const RECHECK_MS = 30_000;
// A run that ended without a connection is tried again after this wait.
export const NET_RETRY_MS = 120_000;

export function startInstallDelay(mods: ModuleRow[]): { ms: number; quiet: boolean } {
  const allOk = mods.every((m) => m.status === 'ok');
  return allOk ? { ms: RECHECK_MS, quiet: true } : { ms: START_INSTALL_MS, quiet: false };
}

export function usageErrorCode(code: string): string {
  return /^[a-z0-9_]{1,24}$/.test(code) ? code : 'other';
}

// Why music generation is not offered on this computer, in words; null when
// its tiers can be downloaded.
export function genUnavailableLine(code: string | undefined): string | null {
  if (!code) return null;
  if (code === 'no_gpu') return 'Генерация музыки на этом компьютере недоступна: ей нужна видеокарта NVIDIA, а её здесь нет.';
  if (code === 'no_list') return 'Генерация музыки на этом компьютере недоступна: для Linux её файлы пока не выпущены.';
  return 'Генерация музыки на этом компьютере недоступна.';
}

// Generation files already on disk (a tier installed, or part of one) where
// generation is no longer offered (the card went away): the user can still
// free their room.
export function genFilesLeft(mods: ModuleRow[]): boolean {
  return mods.some((m) => m.id.startsWith('gen_') && (m.status === 'ok' || (m.done || 0) > 0));
}

export const GEN_TIERS: { id: string; name: string; needs: string[] }[] = [
  { id: 'gen_fast', name: 'Быстрая', needs: [] },
  { id: 'gen_normal', name: 'Обычная', needs: ['gen_fast'] },
  { id: 'gen_best', name: 'Лучшая', needs: ['gen_fast', 'gen_normal'] },
];

export function totalProgress(mods: ModuleRow[]): number {
  const base = mods.filter((m) => !m.id.startsWith('gen_'));
  const size = base.reduce((s, m) => s + (m.size || 0), 0);
  if (!size) return base.every((m) => m.status === 'ok') ? 100 : 0;
  const done = base.reduce((s, m) => s + (m.status === 'ok' ? m.size || 0 : Math.min(m.size || 0, m.done || 0)), 0);
  return Math.floor((done / size) * 100);
}
