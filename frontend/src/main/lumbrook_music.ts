// The music tab of the Lumbrook screen: music chosen per section of the
// open timeline's project, fitted under the voice, listened to and placed
// on the timeline. Track and file names only ever go in as text nodes.
import '../styles/lumbrook_music.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen } from '../ipc';
import * as music from '../commands/music';
import type { MusicProgress, MusicSnapshot } from '../commands/music';
import { getSfxFiles } from '../commands/sounds';
import type { SubsProgress, SubsProject } from '../commands/subs';
import {
  FINAL_STAGES, LEVELS, MUSIC_STEPS, clock, isRunning, jobFraction, moodLabel, musicErrorText, ownTracks, stepLabel, trackTitle,
} from '../lib/music_core';
import { notify, usage } from './services';
import type { LumbrookContext, LumbrookTab } from './lumbrook_tab';

const ONE_KEY = 'am_music_one';
const VOICE_KEY = 'am_music_voice';
const VOL_KEY = 'am_music_vol';

function stored(key: string, fallback: string): string {
  try { return localStorage.getItem(key) ?? fallback; } catch { return fallback; }
}
function store(key: string, value: string): void {
  try { localStorage.setItem(key, value); } catch { /* storage off */ }
}

const ui = {
  ctx: null as LumbrookContext | null,
  panel: null as HTMLElement | null,
  snap: null as MusicSnapshot | null,
  stage: '',
  fraction: 0,
  busy: false,
};

let els: {
  card: HTMLElement; name: HTMLElement; state: HTMLElement; note: HTMLElement; steps: HTMLElement; bar: HTMLElement;
  run: HTMLButtonElement; stop: HTMLButtonElement; place: HTMLButtonElement; unplace: HTMLButtonElement; refit: HTMLButtonElement;
  one: HTMLInputElement; voice: HTMLInputElement; voiceLabel: HTMLElement; levels: HTMLElement; sections: HTMLElement; player: HTMLAudioElement;
  preview: HTMLElement; empty: HTMLElement;
};

function project(): SubsProject | null {
  return ui.ctx?.project() ?? null;
}

function tabVisible(): boolean {
  const p = ui.panel;
  return !!p && !p.hidden && p.isConnected && p.offsetParent !== null;
}

// ---- state ----

async function load(): Promise<void> {
  const p = project();
  if (!p) {
    ui.snap = null;
    render();
    return;
  }
  try {
    ui.snap = await music.musicState(p.id);
  } catch {
    ui.snap = null;
  }
  if (!isRunning(ui.snap)) ui.busy = false;
  render();
}

function render(): void {
  const p = project();
  const s = ui.snap;
  els.empty.hidden = !!p;
  els.card.hidden = !p;
  if (!p) return;
  els.name.textContent = p.name || p.id;
  const running = ui.busy || isRunning(s);
  const st = running ? (ui.stage || s?.state || 'queue') : (s?.state ?? '');
  els.state.textContent = running ? (stepLabel(st) || 'Подбираю') : st === 'done' ? 'Готово' : st === 'error' ? 'Ошибка' : st === 'stopped' ? 'Остановлено' : 'Не подобрана';
  els.state.className = 'lb-state st-' + (running ? 'run' : st || 'new');
  const notes: string[] = [];
  if (!running && st === 'error') notes.push(musicErrorText(s?.err));
  const placed = Array.isArray(s?.placed) ? s!.placed.filter((x) => typeof x === 'string') : [];
  if (placed.length) notes.push(`На таймлайне: ${placed.map((x) => `«${x}»`).join(', ')}`);
  els.note.textContent = notes.join(' · ');
  renderSteps(running);
  renderLevels();
  renderSections(running);
  renderPreview();
  const sections = s?.sections ?? [];
  els.run.disabled = running;
  els.run.textContent = sections.length ? 'Подобрать заново' : 'Подобрать музыку';
  els.stop.hidden = !running;
  els.refit.disabled = running || !sections.length;
  els.place.disabled = running || !(s?.clips?.length) || p.kind !== 'timeline';
  els.unplace.disabled = running || !placed.length;
}

function renderSteps(running: boolean): void {
  clear(els.steps);
  els.steps.hidden = !running;
  const active = MUSIC_STEPS.findIndex((x) => x.id === (ui.stage === 'decode' || ui.stage === 'asr' ? 'words' : ui.stage));
  MUSIC_STEPS.forEach((step, i) => {
    const done = active > i;
    const on = active === i;
    const fill = done ? 1 : on ? Math.max(0, ui.fraction * MUSIC_STEPS.length - i) : 0;
    els.steps.appendChild(h('li', { class: 'lb-step' + (on ? ' on' : '') + (done ? ' done' : ''), 'data-step': step.id },
      h('span', { class: 'lb-step-dot' }, done ? icon('check') : null),
      h('span', { class: 'lb-step-label' }, step.label),
      h('span', { class: 'lb-step-bar' }, h('span', { class: 'lb-step-fill', style: `transform: scaleX(${Math.min(1, fill)})` }))));
  });
}

function currentLevel(): number {
  const u = ui.snap?.under;
  if (typeof u === 'number') return u;
  return Number(stored(VOL_KEY, '12')) || 12;
}

function renderLevels(): void {
  clear(els.levels);
  const now = currentLevel();
  for (const l of LEVELS) {
    const on = Math.abs(now - l.under) < 0.01;
    els.levels.appendChild(h('button', {
      class: 'lbm-level' + (on ? ' on' : ''), type: 'button', 'data-under': l.under, 'aria-pressed': on ? 'true' : 'false',
      onclick: () => void setLevel(l.under),
    }, l.label));
  }
}

function renderSections(running: boolean): void {
  clear(els.sections);
  const list = ui.snap?.sections ?? [];
  if (!list.length) {
    els.sections.appendChild(h('li', { class: 'lb-empty-row' }, 'Музыка ещё не подобрана'));
    return;
  }
  list.forEach((sec, n) => {
    const clips = (ui.snap?.clips ?? []).filter((c) => c.n === n);
    els.sections.appendChild(h('li', { class: 'lbm-section', 'data-n': n },
      h('span', { class: 'lbm-time' }, `${clock(sec.from)}–${clock(sec.to)}`),
      h('span', { class: 'lbm-mood' }, moodLabel(sec.mood)),
      h('span', { class: 'lbm-track', 'data-user': sec.track ? '1' : null }, trackTitle(sec.track ?? null)),
      h('span', { class: 'lbm-src' }, sec.track?.src === 'own' ? 'Ваш трек' : sec.track?.src === 'cloud' ? 'Библиотека Corvanta' : ''),
      clips.length ? h('button', {
        class: 'icon-btn lbm-listen', type: 'button', title: 'Послушать', 'aria-label': 'Послушать',
        onclick: () => play(clips[0].path),
      }, icon('volume')) : null,
      h('button', {
        class: 'btn btn-ghost btn-sm lbm-reroll', type: 'button', disabled: running, onclick: () => void reroll(n),
      }, 'Другой трек')));
  });
}

function renderPreview(): void {
  const p = ui.snap?.preview;
  els.preview.hidden = !p;
  if (!p) return;
  // A preview made without the voice has the music only: the switch says so.
  els.voice.disabled = !p.voice;
  els.voice.checked = p.voice && stored(VOICE_KEY, '1') === '1';
  els.voiceLabel.classList.toggle('off', !p.voice);
  els.voiceLabel.title = p.voice ? '' : 'В превью нет голоса — звучит только музыка';
  const file = els.voice.checked ? p.mix : p.music;
  const src = convertFileSrc(file);
  if (els.player.dataset.file !== file) {
    els.player.dataset.file = file;
    els.player.src = src;
  }
}

function play(path: string): void {
  els.player.dataset.file = path;
  els.player.src = convertFileSrc(path);
  els.preview.hidden = false;
  void els.player.play().catch(() => {});
}

// ---- progress ----

function onMusicProgress(e: MusicProgress): void {
  if (!e || typeof e.id !== 'string') return;
  const p = project();
  if (FINAL_STAGES.has(e.stage)) {
    if (e.stage === 'done' && !tabVisible()) notify('success', 'Музыка подобрана — откройте «Люмбрук»', false);
    if (p && p.id === e.id) void finished(e.stage);
    return;
  }
  if (!p || p.id !== e.id) return;
  ui.busy = true;
  ui.stage = e.stage;
  const f = jobFraction(e.stage, e.pct);
  if (f !== null) ui.fraction = Math.max(e.stage === 'queue' ? 0 : ui.fraction, f);
  render();
}

// The words step runs the subtitle engine, whose stages fill it.
function onSubsProgress(e: SubsProgress): void {
  const p = project();
  if (!p || !e || e.id !== p.id || !ui.busy) return;
  if (e.stage !== 'decode' && e.stage !== 'asr') return;
  ui.stage = e.stage;
  const f = jobFraction(e.stage, e.pct);
  if (f !== null) ui.fraction = Math.max(ui.fraction, f);
  render();
}

async function finished(stage: string): Promise<void> {
  ui.busy = false;
  ui.stage = '';
  ui.fraction = 0;
  await load();
  if (stage === 'done') notify('success', 'Музыка подобрана — послушайте и поставьте на таймлайн', false);
  else if (stage === 'error') notify('error', musicErrorText(ui.snap?.err), false);
}

// ---- actions ----

async function withProject(action: (p: SubsProject) => Promise<void>): Promise<void> {
  const p = project();
  if (!p) return;
  try { await action(p); } catch (e) { notify('error', musicErrorText(e), false); }
}

async function run(): Promise<void> {
  const p = project() ?? (await ui.ctx!.attach());
  if (!p) return;
  ui.busy = true;
  ui.stage = 'queue';
  ui.fraction = 0;
  render();
  try {
    const rows = await getSfxFiles(false, 'music').catch(() => []);
    await music.musicRun(p.id, ownTracks(Array.isArray(rows) ? rows : []), els.one.checked);
    usage('music_run', els.one.checked ? 'one' : 'sections');
  } catch (e) {
    ui.busy = false;
    ui.stage = '';
    notify('error', musicErrorText(e), false);
    await load();
  }
}

const stop = () => withProject(async (p) => { await music.musicCancel(p.id); });

const refit = () => withProject(async (p) => {
  ui.busy = true;
  ui.stage = 'queue';
  render();
  await music.musicRefit(p.id).catch((e) => { ui.busy = false; throw e; });
});

const reroll = (n: number) => withProject(async (p) => {
  ui.busy = true;
  ui.stage = 'pick';
  render();
  try {
    ui.snap = await music.musicReroll(p.id, n);
    usage('music_reroll', String(n));
  } catch (e) {
    ui.busy = false;
    render();
    throw e === 'no_other' ? 'Другого трека для этой части не нашлось' : e;
  }
});

async function setLevel(under: number): Promise<void> {
  store(VOL_KEY, String(under));
  const p = project();
  if (!p) { renderLevels(); return; }
  try {
    await music.musicVolume(p.id, under);
    if (ui.snap) ui.snap.under = under;
    if (ui.snap?.sections?.length) { ui.busy = true; ui.stage = 'queue'; }
  } catch (e) {
    notify('error', musicErrorText(e), false);
  }
  render();
}

const place = () => withProject(async (p) => {
  els.place.disabled = true;
  try {
    ui.snap = await music.musicPlace(p.id);
    notify('success', 'Музыка на таймлайне — дорожка «Музыка»');
  } finally {
    render();
  }
});

const unplace = () => withProject(async (p) => {
  ui.snap = await music.musicUnplace(p.id);
  render();
  notify('success', 'Музыка убрана с таймлайна');
});

// ---- the tab ----

function build(panel: HTMLElement, ctx: LumbrookContext): void {
  ui.ctx = ctx;
  ui.panel = panel;
  const btn = (cls: string, label: string, onclick: () => void) => h('button', { class: `btn ${cls}`, type: 'button', onclick }, label) as HTMLButtonElement;
  const check = (cls: string, key: string, fallback: string) => {
    const input = h('input', { class: cls, type: 'checkbox' });
    input.checked = stored(key, fallback) === '1';
    input.addEventListener('change', () => { store(key, input.checked ? '1' : '0'); renderPreview(); });
    return input;
  };
  els = {
    card: h('section', { class: 'lbm-card', hidden: true }),
    name: h('h2', { class: 'lb-card-name', 'data-user': '1' }),
    state: h('span', { class: 'lb-state' }),
    note: h('p', { class: 'lbm-note' }),
    steps: h('ol', { class: 'lb-steps lbm-steps', hidden: true }),
    bar: h('div'),
    run: btn('btn-accent lbm-run', 'Подобрать музыку', () => void run()),
    stop: btn('btn-ghost lbm-stop', 'Остановить', () => void stop()),
    place: btn('lbm-place', 'Поставить на таймлайн', () => void place()),
    unplace: btn('btn-ghost lbm-unplace', 'Убрать с таймлайна', () => void unplace()),
    refit: btn('btn-ghost lbm-refit', 'Подогнать заново', () => void refit()),
    one: check('lbm-one', ONE_KEY, '0'),
    voice: check('lbm-voice', VOICE_KEY, '1'),
    voiceLabel: h('label', { class: 'lbm-check lbm-voice-check' }),
    levels: h('div', { class: 'lbm-levels', role: 'group', 'aria-label': 'Громкость музыки под речью' }),
    sections: h('ol', { class: 'lbm-sections' }),
    player: h('audio', { class: 'lbm-player', controls: true, preload: 'none' }),
    preview: h('div', { class: 'lbm-preview', hidden: true }),
    empty: h('p', { class: 'lb-empty-row lbm-empty' }, 'Подключите таймлайн на вкладке «Субтитры» или нажмите «Подобрать музыку»'),
  };
  els.voiceLabel.append(els.voice, 'С голосом');
  els.preview.append(els.player, els.voiceLabel);
  els.card.append(
    h('div', { class: 'lb-card-head' }, els.name, els.state),
    els.note, els.steps,
    h('div', { class: 'lbm-options' },
      h('label', { class: 'lbm-check' }, els.one, 'Один трек на весь ролик'),
      h('span', { class: 'lbm-levels-label' }, 'Музыка под речью'), els.levels),
    h('div', { class: 'lb-actions' }, els.run, els.stop, els.refit, els.place, els.unplace),
    els.preview);
  panel.append(
    els.empty, els.card,
    h('h3', { class: 'lb-section-head' }, 'Части ролика'), els.sections);
  const runFirst = btn('btn-accent lbm-run-empty', 'Подобрать музыку', () => void run());
  els.empty.appendChild(h('span', { class: 'lbm-empty-act' }, runFirst));
  ctx.onProject(() => void load());
  listen<MusicProgress>('music-progress', ({ payload }) => onMusicProgress(payload));
  listen<SubsProgress>('subs-progress', ({ payload }) => onSubsProgress(payload));
  render();
}

export const musicTab: LumbrookTab = {
  id: 'music',
  label: 'Музыка',
  build,
  shown() { void load(); },
};
