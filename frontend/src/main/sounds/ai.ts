// The sound screens' calls into the meaning search: searches after typing,
// similar items, and the background analysis of the sources with its pill.
// Where this computer has no search (the command is missing or fails) the
// screens keep to the text search and say nothing.
import { listen } from '../../ipc';
import * as cmd from '../../commands/sounds';
import * as ai from '../../commands/aisearch';
import { modulesState } from '../../commands/modules';
import { h } from '../../lib/dom';
import type { Section, SoundItem } from '../../lib/sound_list';
import { notify, usage } from '../services';
import { BAD_REPLY_TEXT, errorCode, errorWords, plainError } from '../../lib/error_text';
import { cachedLibrary, reloadLibrary } from './library';

export const HIT = 0.2;
const MUSIC_HIT = 0.15;

let unavailable = false;
const isMissing = (e: unknown) => typeof e === 'string' && /^command \S+ not found$/.test(e);

// A model set that does not fit (an output width, a tokenizer or a clap.json
// the engine cannot use; the reason is in its log) is said once, and the
// screens keep to the text search.
let unfitSaid = false;
function note(e: unknown): void {
  if (isMissing(e)) unavailable = true;
  else if (errorCode(e) === 'models') {
    unavailable = true;
    if (!unfitSaid) notify('error', errorWords('models'), false);
    unfitSaid = true;
  }
}

export function meaningAvailable(): boolean {
  return !unavailable;
}

const hits = (res: ai.AiSearchReply | null | undefined, min: number): [string, number][] =>
  (res?.items ?? []).filter((r) => Array.isArray(r) && typeof r[0] === 'string' && Number(r[1]) >= min);

// Sounds: a fast answer first, then the full one unless the fast one already
// used the expanded query. `still()` says whether the query is still current.
export async function searchSounds(text: string, still: () => boolean, found: (paths: string[], final: boolean) => void): Promise<void> {
  if (unavailable) return;
  try {
    const fast = await ai.sfxAiSearch(text, 300, true);
    if (!still()) return;
    found(hits(fast, HIT).map((r) => r[0]), !!fast.qx);
    if (fast.qx) return;
    const full = await ai.sfxAiSearch(text, 300);
    if (still()) found(hits(full, HIT).map((r) => r[0]), true);
  } catch (e) {
    note(e);
  }
}

// Music: the user's analysed tracks and the cloud library together (the
// cloud's search runs on the web service, so it works without the local one).
// `cloudError` is what the cloud's search failed with, for a pick that found
// nothing: a reply that did not read is not "nothing fits".
export interface MusicHits { paths: string[]; cloud: string[]; cloudError: string | null }
export async function searchMusic(text: string, deep: boolean, still: () => boolean): Promise<MusicHits | null> {
  let cloudError: string | null = null;
  const [own, cloud] = await Promise.all([
    unavailable ? null : ai.musicAiSearch(text, 40).catch((e) => { note(e); return null; }),
    ai.musicSmartSearch('text', text, deep).catch((e) => { cloudError = plainError(e, BAD_REPLY_TEXT); return null; }),
  ]);
  if (!still()) return null;
  if (cloud !== null && !Array.isArray(cloud)) cloudError = BAD_REPLY_TEXT;
  return {
    paths: hits(own, MUSIC_HIT).slice(0, 30).map((r) => r[0]),
    cloud: (Array.isArray(cloud) ? cloud : []).filter((r) => Array.isArray(r) && typeof r[0] === 'string').map((r) => r[0]),
    cloudError,
  };
}

// Paths of items like this one; a cloud track asks the cloud's own search
// (its answer names catalogue files, which `items` turns into paths).
export async function similarTo(item: SoundItem, section: Section, items: SoundItem[]): Promise<string[]> {
  if (section === 'music' && item.cloud) {
    const rows = await ai.musicSmartSearch('similar', undefined, undefined, item.cloud.file);
    const files = new Set((Array.isArray(rows) ? rows : []).map((r) => r[0]));
    return items.filter((it) => it.cloud && files.has(it.cloud.file) && it.path !== item.path).map((it) => it.path).slice(0, 100);
  }
  const res = section === 'music' ? await ai.musicAiSimilar(item.path, 100) : await ai.sfxAiSimilar(item.path, 100);
  return hits(res, HIT).map((r) => r[0]).filter((p) => p !== item.path).slice(0, 100);
}

// ---- background analysis ----

const pill = h('button', { class: 'snd-ai-pill', type: 'button', hidden: true });
let running: Section | null = null;
let progress = { done: 0, total: 0 };
let busyHold = false;
let scheduled: ReturnType<typeof setTimeout> | null = null;
let started = false;

function paused(): boolean {
  try {
    return localStorage.getItem('sfxAiPaused') === '1';
  } catch {
    return false;
  }
}

export function analysisPill(): HTMLElement {
  return pill;
}

function drawPill(): void {
  pill.hidden = !running;
  if (!running) return;
  const what = running === 'music' ? 'Анализ музыки' : 'Анализ звуков';
  const count = progress.total > 0 ? ` ${progress.done}/${progress.total}` : '';
  pill.textContent = `${what}${count}${paused() || busyHold ? ' · пауза' : ''}`;
  pill.title = paused() ? 'Продолжить анализ' : 'Поставить анализ на паузу';
}

pill.onclick = () => {
  const now = !paused();
  try { localStorage.setItem('sfxAiPaused', now ? '1' : '0'); } catch { /* storage off */ }
  ai.sfxAiPause(now).catch(() => {});
  drawPill();
};

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function musicModuleReady(): Promise<boolean> {
  const st = await modulesState().catch(() => null);
  return !!st?.mods?.some((m) => m.id === 'rhythm' && m.status === 'ok');
}

async function analyse(): Promise<void> {
  scheduled = null;
  if (running || unavailable) return;
  for (const section of ['sfx', 'music'] as Section[]) {
    if (section === 'music' && !(await musicModuleReady())) continue;
    const sources = (await cmd.getSfxPaths(section).catch(() => [])) ?? [];
    if (!sources.length) continue;
    let load: ai.AiLoadReply;
    try {
      load = await ai.sfxAiLoad(sources, section === 'music');
    } catch (e) {
      note(e);
      return;
    }
    const todo = (load.roots ?? []).filter((r) => Array.isArray(r) && r[2] < r[1]).map((r) => r[0]);
    for (const root of todo) {
      while (paused()) await wait(3000);
      running = section;
      progress = { done: 0, total: 0 };
      drawPill();
      usage('auto_ai_run', section);
      try {
        await ai.sfxAiIndex([root], section === 'music');
      } catch (e) {
        note(e);
        if (unavailable) break;
      }
    }
    running = null;
    drawPill();
    if (todo.length && cachedLibrary(section)) void reloadLibrary(section);
  }
}

// 15 s after start, 2 s after later triggers (a source added).
export function scheduleAnalysis(delay = 2000): void {
  if (scheduled) clearTimeout(scheduled);
  scheduled = setTimeout(() => void analyse(), delay);
}

export function initAnalysis(): void {
  if (started) return;
  started = true;
  listen<{ done: number; total: number }>('sfx-ai-progress', ({ payload }) => {
    if (!payload || !(payload.total > 0)) return;
    progress = { done: payload.done, total: payload.total };
    drawPill();
  });
  listen<{ busy: boolean }>('sfx-ai-busy', ({ payload }) => {
    busyHold = !!payload?.busy;
    drawPill();
  });
  // A computer without the local search says so once; the screens then keep
  // to the text search and the cloud's music search.
  ai.sfxAiAvailable().then((on) => {
    if (on === false) unavailable = true;
    else scheduleAnalysis(15_000);
  }, () => scheduleAnalysis(15_000));
}
