// Music generation in the Music section: the user describes a track, its
// length and quality; runs go one at a time with their stage and percent,
// the expected time learned from finished runs; the generated-music folder
// becomes a music source when it is not one.
import { h } from '../../lib/dom';
import { listen } from '../../ipc';
import * as mods from '../../commands/modules';
import { addSfxPath, getSfxPaths } from '../../commands/sounds';
import {
  chooseQuality, expectedSecs, fadeOut, generatedPaths, generationError, learnSpeed, readOptions, readSpeeds,
  QUALITIES, QUALITY_LABELS, type Quality,
} from '../../lib/musicgen_core';
import { openOverlay } from '../overlay';
import { notify, usage } from '../services';
import { reloadLibrary } from './library';
import { readStorage, writeStorage } from '../../lib/storage';

const MOODS = ['Весёлая', 'Спокойная', 'Эпичная', 'Грустная', 'Напряжённая', 'Вдохновляющая', 'Романтичная', 'Мрачная'];
const GENRES = ['Электроника', 'Рок', 'Поп', 'Эмбиент', 'Кино', 'Лофай', 'Хип-хоп', 'Оркестр', 'Джаз'];

interface Job { tag: string; caption: string; stage: string; pct: number; started: number; expected: number; el: HTMLElement }
let running: Job | null = null;
const queue: (() => Promise<void>)[] = [];
let available: boolean | null = null;


export async function musicgenReady(): Promise<boolean> {
  if (available === null) available = await mods.musicgenAvailable().catch(() => false);
  return available;
}

async function installed(): Promise<Quality[]> {
  const st = await mods.modulesState().catch(() => null);
  return QUALITIES.filter((q) => st?.mods?.some((m) => m.id === `gen_${q}` && m.status === 'ok'));
}

listen<{ tag: string; stage: string; pct: number }>('musicgen-progress', ({ payload }) => {
  const j = running;
  if (!j || !payload || payload.tag !== j.tag) return;
  j.stage = payload.stage;
  if (payload.stage === 'gen') j.pct = Math.min(99, Math.max(j.pct, Number(payload.pct) || 0));
  drawJob(j);
});

function drawJob(j: Job): void {
  const left = Math.max(0, Math.round(j.expected - (Date.now() - j.started) / 1000));
  const what = j.stage === 'download' ? 'Скачиваю модель…' : j.stage === 'load' ? 'Загружаю модель…' : `Создаю ${Math.round(j.pct)}%`;
  j.el.textContent = `${what}${j.stage === 'gen' && left ? ` · ещё ~${left} с` : ''}`;
}

async function ensureSource(): Promise<void> {
  const dir = await mods.musicgenDir();
  const paths = await getSfxPaths('music').catch(() => [] as string[]);
  if (!paths.includes(dir)) await addSfxPath(dir, 'music');
}

async function run(caption: string, duration: number, quality: Quality, variants: number, status: HTMLElement): Promise<void> {
  const tag = `g${Date.now()}`;
  const speeds = readSpeeds(readStorage('cv_mg_speed'));
  const job: Job = { tag, caption, stage: 'load', pct: 0, started: Date.now(), expected: expectedSecs(quality, duration, variants, speeds), el: status };
  running = job;
  drawJob(job);
  const tick = setInterval(() => drawJob(job), 1000);
  usage('musicgen_start', `${quality}:${duration}:${variants}`);
  try {
    await ensureSource();
    const reply = await mods.musicgenGenerate({
      caption, duration, quality, name: caption.slice(0, 60), tag, variants, fadeOut: fadeOut(duration),
    });
    const took = typeof reply?.secs === 'number' ? reply.secs : (Date.now() - job.started) / 1000;
    writeStorage('cv_mg_speed', JSON.stringify(learnSpeed(readSpeeds(readStorage('cv_mg_speed')), quality, duration, variants, took)));
    const made = generatedPaths(reply);
    status.textContent = made.length ? `Готово: ${made.length}` : 'Готово';
    usage('musicgen_done', String(Math.round(took)));
    await reloadLibrary('music');
  } catch (e) {
    const text = generationError(String(e));
    status.textContent = text;
    notify('error', text);
    usage('musicgen_error', String(e).slice(0, 100));
  } finally {
    clearInterval(tick);
    running = null;
  }
}

// One run at a time; a new one waits for the one before.
function enqueue(f: () => Promise<void>): void {
  queue.push(f);
  if (queue.length === 1) void drain();
}

async function drain(): Promise<void> {
  while (queue.length) {
    await queue[0]();
    queue.shift();
  }
}

export async function openMusicgen(): Promise<void> {
  if (!(await musicgenReady())) {
    notify('info', 'Создание музыки недоступно на этом компьютере: нужна видеокарта NVIDIA от 4 ГБ и модуль «Создание музыки»');
    return;
  }
  const opts = readOptions(readStorage('cv_mg_opts'));
  const have = await installed();
  const gpu = await mods.gpuInfo().catch(() => null);
  let quality = chooseQuality(opts.quality, have, gpu?.vram ?? null);
  const picked = new Set<string>();
  const chips = (list: string[]) => h('div', { class: 'mg-chips' }, ...list.map((w) => {
    const b = h('button', { class: 'chip', type: 'button' }, w);
    b.onclick = () => {
      if (picked.has(w)) picked.delete(w);
      else picked.add(w);
      b.classList.toggle('active', picked.has(w));
    };
    return b;
  }));
  const text = h('textarea', { class: 'mg-text', rows: 3, placeholder: 'Опишите трек: «лёгкий синтвейв для заставки»', 'aria-label': 'Описание' }) as HTMLTextAreaElement;
  const len = h('input', { type: 'range', min: '10', max: '240', step: '5', value: String(opts.duration), 'aria-label': 'Длина' }) as HTMLInputElement;
  const lenText = h('span', { class: 'mg-len' }, `${opts.duration} с`);
  len.oninput = () => (lenText.textContent = `${len.value} с`);
  const variants = h('select', { 'aria-label': 'Вариантов' }, ...[1, 2, 3, 4].map((n) => h('option', { value: String(n), selected: n === opts.variants }, `${n}`))) as HTMLSelectElement;
  const qsel = h('select', { 'aria-label': 'Качество' }, ...QUALITIES.map((q) => h('option', {
    value: q, selected: q === quality, disabled: !have.includes(q),
  }, QUALITY_LABELS[q]))) as HTMLSelectElement;
  qsel.onchange = () => (quality = qsel.value as Quality);
  const eta = h('div', { class: 'mg-eta' });
  const showEta = () => {
    if (!quality) {
      eta.textContent = 'Модель не скачана — «Настройки → Модули»';
      return;
    }
    eta.textContent = `Займёт около ${Math.round(expectedSecs(quality, Number(len.value), Number(variants.value), readSpeeds(readStorage('cv_mg_speed'))))} с`;
  };
  for (const el of [len, variants, qsel]) el.addEventListener('input', showEta);
  showEta();
  const status = h('div', { class: 'mg-status', role: 'status' });
  const go = h('button', { class: 'btn btn-accent', type: 'button' }, 'Создать');
  const body = h('div', { class: 'mg' },
    h('h2', {}, 'Создать музыку'),
    h('div', { class: 'mg-label' }, 'Настроение'), chips(MOODS),
    h('div', { class: 'mg-label' }, 'Жанр'), chips(GENRES),
    text,
    h('div', { class: 'mg-row' }, h('label', {}, 'Длина ', len, lenText), h('label', {}, 'Вариантов ', variants), h('label', {}, 'Качество ', qsel)),
    eta, status, h('div', { class: 'mg-foot' }, go));
  openOverlay(body, { cls: 'mg-dialog', label: 'Создать музыку' });
  go.onclick = () => {
    const caption = [...picked, text.value.trim()].filter(Boolean).join(', ');
    if (!caption) {
      status.textContent = 'Опишите трек или выберите настроение и жанр';
      return;
    }
    if (!quality) return;
    const q = quality;
    const duration = Number(len.value);
    const n = Number(variants.value);
    writeStorage('cv_mg_opts', JSON.stringify({ quality: qsel.value === q ? q : null, variants: n, duration }));
    status.textContent = running ? 'В очереди…' : '';
    enqueue(() => run(caption, duration, q, n, status));
  };
}
