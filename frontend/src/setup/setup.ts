// The installer's page: welcome, install, done or error. The back end keeps
// no dialogue state; this page does.
import { currentWindow, listen } from '../ipc';
import * as setup from './commands';
import { askPath } from '../main/path_dialog';
import { startFluid, type Fluid } from './fluid';
import {
  GENERIC_FAILURE, SUBTITLE_DONE, displayFolder, failureText, easeToward, installTitle, nextProgress,
  percentShown, progressGoal, stepText, welcomeTexts, type Phase,
} from './setup_core';

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, reduced ? 0 : ms));

const state = {
  phase: 'welcome' as Phase,
  dir: '',
  version: '',
  installed: null as string | null,
  p: 0,
  shown: 0,
  t0: 0,
  ok: false,
  step: '',
  waiting: false,
};

let fluid: Fluid | null = null;
let frame = 0;
let lastFrame = 0;

// A text that changes fades out upward and the new one rises in; a later
// change of the same element wins over one still fading.
const pendingText = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();
function setText(el: HTMLElement, text: string, now = reduced): void {
  const pending = pendingText.get(el);
  if (pending !== undefined) {
    clearTimeout(pending);
    pendingText.delete(el);
    el.classList.remove('fade-out');
  }
  if (el.textContent === text) return;
  if (now) {
    el.textContent = text;
    return;
  }
  el.classList.add('fade-out');
  pendingText.set(
    el,
    setTimeout(() => {
      pendingText.delete(el);
      el.textContent = text;
      el.classList.remove('fade-out');
      el.classList.remove('fade-in');
      void el.offsetWidth;
      el.classList.add('fade-in');
    }, 140),
  );
}

function showStage(id: 'btnInstall' | 'percent' | 'check' | 'btnOpen' | 'btnRetry'): void {
  for (const el of Array.from($('stage').children)) el.classList.toggle('on', el.id === id);
}

function showFolder(): void {
  const t = $('folderText');
  t.textContent = displayFolder(state.dir);
  t.title = state.dir;
}

function setCloseEnabled(enabled: boolean): void {
  const b = $<HTMLButtonElement>('btnClose');
  b.disabled = !enabled;
  b.title = enabled ? 'Закрыть' : 'Дождитесь конца установки';
}

function setBreathing(on: boolean): void {
  $('icon').classList.toggle('breathe', on && !reduced);
}

async function changeFolder(): Promise<void> {
  let answer: setup.PickDirAnswer = null;
  try {
    answer = await setup.pickDir(state.dir);
    if (answer && typeof answer === 'object' && answer.ask === 'page') {
      answer = await askPath({ directory: true, filters: [], defaultPath: answer.start, home: answer.home });
    }
  } catch {
    answer = null; // a rejected call counts as a cancel
  }
  if (typeof answer === 'string' && answer) {
    state.dir = answer;
    showFolder();
  }
}

function startInstall(): void {
  if (state.phase === 'install') return;
  state.phase = 'install';
  state.p = 0;
  state.shown = 0;
  state.ok = false;
  state.t0 = performance.now();
  state.step = '';
  state.waiting = false;
  setCloseEnabled(false);
  $('folderLine').style.visibility = 'hidden';
  const bar = $('bar');
  bar.classList.add('on');
  bar.classList.remove('error');
  bar.style.width = '0';
  $('subtitle').classList.remove('error');
  setText($('title'), installTitle(state.installed));
  $('percentNum').textContent = '0';
  showStage('percent');
  setBreathing(true);
  lastFrame = 0;
  cancelAnimationFrame(frame);
  frame = requestAnimationFrame(tick);
  setup.install(state.dir).catch(() => failWith(GENERIC_FAILURE));
}

function tick(now: number): void {
  if (state.phase !== 'install') return;
  const dt = lastFrame ? Math.min(0.05, (now - lastFrame) / 1000) : 0.016;
  lastFrame = now;
  const el = (now - state.t0) / 1000;
  state.shown = easeToward(state.shown, progressGoal(state.ok, state.p, el), dt);
  $('percentNum').textContent = String(percentShown(state.shown, state.ok));
  $('bar').style.width = `${state.shown * 100}%`;
  fluid?.setEnergy(0.25 + 0.5 * state.shown);
  const step = stepText(state.shown, state.waiting);
  if (step !== state.step) {
    state.step = step;
    setText($('subtitle'), step);
  }
  if (state.ok && state.shown > 0.995) {
    void finish();
    return;
  }
  frame = requestAnimationFrame(tick);
}

async function finish(): Promise<void> {
  state.phase = 'done';
  setBreathing(false);
  setCloseEnabled(true);
  showStage('check');
  fluid?.bloom();
  fluid?.fadeEnergy(1200);
  setTimeout(() => $('bar').classList.remove('on'), 700);
  await pause(900);
  setText($('title'), 'Готово');
  setText($('subtitle'), SUBTITLE_DONE);
  showStage('btnOpen');
}

function failWith(text: string): void {
  if (state.phase !== 'install') return;
  state.phase = 'error';
  cancelAnimationFrame(frame);
  setBreathing(false);
  setCloseEnabled(true);
  fluid?.setEnergy(0.1);
  const bar = $('bar');
  bar.classList.add('error');
  setTimeout(() => bar.classList.remove('on'), 1200);
  setText($('title'), 'Не получилось установить');
  const sub = $('subtitle');
  sub.classList.add('error');
  setText(sub, text, true);
  if (!state.installed) $('folderLine').style.visibility = 'visible';
  showStage('btnRetry');
  if (!reduced) {
    const icon = $('icon');
    icon.classList.remove('shake');
    void icon.offsetWidth;
    icon.classList.add('shake');
  }
}

async function openProgram(): Promise<void> {
  document.body.classList.add('leaving');
  await pause(220 + 200);
  let answer: { url?: string } | null = null;
  try {
    answer = await setup.launch(state.dir);
  } catch (e) {
    // Headless, the program never showed its page: say so here.
    document.body.classList.remove('leaving');
    const t = $('subtitle');
    t.classList.add('error');
    setText(t, failureText(e), true);
    return;
  }
  if (answer && typeof answer.url === 'string' && /^http:\/\/127\.0\.0\.1:\d+\//.test(answer.url)) location.assign(answer.url);
}

function wire(): void {
  $('btnMin').addEventListener('click', () => void currentWindow().minimize());
  $('btnClose').addEventListener('click', () => {
    if (state.phase !== 'install') void currentWindow().close();
  });
  $('btnChange').addEventListener('click', () => void changeFolder());
  $('btnInstall').addEventListener('click', startInstall);
  $('btnRetry').addEventListener('click', startInstall);
  $('btnOpen').addEventListener('click', () => void openProgram());
  $('fluid').addEventListener('mousedown', (e) => {
    if (e.button === 0) void currentWindow().startDragging();
  });
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  document.addEventListener('keydown', (e) => {
    // Enter in a dialog (the typed folder) answers that dialog.
    if (e.key !== 'Enter' || (e.target instanceof Element && e.target.closest('[role="dialog"]'))) return;
    e.preventDefault();
    if (state.phase === 'welcome' || state.phase === 'error') startInstall();
    else if (state.phase === 'done') void openProgram();
  });
  listen<unknown>('setup-waiting', () => {
    if (state.phase === 'install') state.waiting = true;
  });
  listen<unknown>('setup-progress', (e) => {
    if (state.phase === 'install') state.p = nextProgress(state.p, e.payload);
  });
  listen<{ ok?: boolean; error?: string | null }>('setup-done', (e) => {
    if (state.phase !== 'install') return;
    if (e.payload?.ok === true) state.ok = true;
    else failWith(failureText(e.payload?.error));
  });
}

function entrance(): void {
  if (reduced) {
    for (const el of document.querySelectorAll('.rise, #icon')) el.classList.add('in');
    return;
  }
  $('icon').classList.add('in');
  const delays: [string, number][] = [
    ['title', 180], ['subtitle', 260], ['folderLine', 360], ['stage', 440], ['version', 500],
  ];
  for (const [id, ms] of delays) setTimeout(() => $(id).classList.add('in'), ms);
  setTimeout(() => fluid?.bloom(), 250);
}

function twoFrames(limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

async function start(): Promise<void> {
  wire();
  const info = await setup.info();
  state.dir = info.dir;
  state.version = info.version;
  state.installed = info.installed;
  showFolder();
  $('version').textContent = `Версия ${info.version}`;
  const w = welcomeTexts(info.installed, info.version);
  if (!w.canChangeFolder) $('btnChange').remove();
  $('btnInstall').textContent = w.button;
  $('subtitle').textContent = w.subtitle;
  try {
    await document.fonts.ready;
  } catch {
    /* fonts are decoration */
  }
  fluid = startFluid($<HTMLCanvasElement>('fluid'), $('icon'), { still: reduced, renderer: info.renderer });
  document.body.dataset.background = fluid.mode;
  await twoFrames(300);
  await setup.ready().catch(() => null);
  entrance();
}

void start();
