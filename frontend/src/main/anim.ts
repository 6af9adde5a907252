// The animation screen (behind the developer switch `cv_anim_dev`): a
// picture or logo with an entrance, a format and a duration, drawn here
// frame by frame and made into a movie with transparency by the back end.
import {
  choosePicture, loadImage, onPictureDrop, pictureHead, progressRow, readStorage, screenShown, storeJson, type ProgressRow,
} from './picture_screen';
import '../styles/anim_screen.css';
import { h, clear } from '../lib/dom';
import { actButton, segButtons } from '../lib/screen_controls';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/anim';
import { cutoutPaste } from '../commands/cutout';
import { revealInExplorer } from '../commands/desktop';
import { notify, usage } from './services';
import { dataUrlBase64, isPicture, NOT_A_PICTURE } from '../lib/cutout_core';
import {
  alphaBox, animSig, DUR_MAX, DUR_MIN, ENTRANCES, errorText, frameCount, frameSize, FPS, jobName, poseAt, pushHist,
  readHist, readOpts, SAVED_TEXT, type AnimHistEntry, type AnimOpts, type Format,
} from '../lib/anim_core';

export const ANIM_DEV_KEY = 'cv_anim_dev';
const MAX_IN_FLIGHT = 4;

const ui = {
  built: false,
  state: null as cmd.AnimState | null,
  opts: readOpts(readStorage('anim_o')) as AnimOpts,
  hist: readHist(readStorage('anim_hist')) as AnimHistEntry[],
  picture: null as { path: string; img: HTMLImageElement } | null,
  busy: '',     // the signature being built
  progress: 0,
  last: '',     // the last movie made
  playFrom: 0,
  raf: 0,
};

let els: {
  status: HTMLElement; stage: HTMLElement; preview: HTMLCanvasElement; progress: ProgressRow;
  build: HTMLButtonElement; reveal: HTMLButtonElement; dur: HTMLInputElement; durText: HTMLElement;
  hist: HTMLElement; settings: HTMLDetailsElement;
};

function devSwitchOn(): boolean {
  return readStorage(ANIM_DEV_KEY) === '1';
}

function visible(): boolean {
  return screenShown('screen-anim');
}

// ---- drawing ----

// The scene at `t` seconds on a w x hgt frame: the picture fitted into
// 60% of the frame, posed by the entrance.
function drawScene(ctx: CanvasRenderingContext2D, img: HTMLImageElement, w: number, hgt: number, t: number, o: AnimOpts): void {
  ctx.clearRect(0, 0, w, hgt);
  const pose = poseAt(o.enter, t, o.dur, o.exit);
  if (pose.alpha <= 0 || pose.scale <= 0 || pose.sx <= 0) return;
  const fit = Math.min((w * 0.6) / img.naturalWidth, (hgt * 0.6) / img.naturalHeight);
  const pw = img.naturalWidth * fit, ph = img.naturalHeight * fit;
  ctx.save();
  ctx.globalAlpha = pose.alpha;
  ctx.translate(w / 2, hgt / 2 + pose.dy * hgt);
  ctx.rotate(pose.turn);
  ctx.scale(pose.scale * pose.sx, pose.scale);
  if (o.shadow) {
    ctx.shadowColor = 'rgba(0, 0, 0, 0.45)';
    ctx.shadowBlur = Math.round(Math.min(w, hgt) * 0.02);
    ctx.shadowOffsetY = Math.round(Math.min(w, hgt) * 0.012);
  }
  ctx.drawImage(img, -pw / 2, -ph / 2, pw, ph);
  ctx.restore();
}

function playPreview(): void {
  cancelAnimationFrame(ui.raf);
  const pic = ui.picture;
  const ctx = els.preview.getContext('2d')!;
  if (!pic) { ctx.clearRect(0, 0, els.preview.width, els.preview.height); return; }
  const loop = (now: number) => {
    if (!visible() || !ui.picture) return;
    const span = ui.opts.dur + 0.6;  // a short rest before it plays again
    const t = ((now - ui.playFrom) / 1000) % span;
    drawScene(ctx, pic.img, els.preview.width, els.preview.height, Math.min(t, ui.opts.dur), ui.opts);
    ui.raf = requestAnimationFrame(loop);
  };
  ui.playFrom = performance.now();
  ui.raf = requestAnimationFrame(loop);
}

function sizePreview(): void {
  const { w, h: hgt } = frameSize(ui.opts.fmt);
  const scale = ui.opts.fmt === '16:9' ? 640 / w : 480 / hgt;
  els.preview.width = Math.round(w * scale);
  els.preview.height = Math.round(hgt * scale);
  els.stage.dataset.fmt = ui.opts.fmt;
}

// ---- the picture ----

async function take(path: string): Promise<void> {
  if (!isPicture(path)) { notify('error', NOT_A_PICTURE); return; }
  try {
    const img = await loadImage(convertFileSrc(path));
    ui.picture = { path, img };
    els.stage.classList.add('has-picture');
    els.stage.dataset.picture = path;
    refresh();
    playPreview();
  } catch {
    notify('error', 'Не получилось открыть картинку — попробуйте другой файл');
  }
}

async function openPicture(): Promise<void> {
  const path = await choosePicture();
  if (path) await take(path);
}

async function paste(): Promise<void> {
  try { await take(await cutoutPaste()); } catch {
    notify('error', 'В буфере обмена нет картинки — скопируйте её и нажмите Ctrl+V ещё раз');
  }
}

// ---- the build ----

function showProgress(p: number | null): void {
  if (p !== null) ui.progress = Math.min(1, Math.max(0, p));
  els.progress.show(p, `Собираю клип · ${Math.round(ui.progress * 100)}%`);
}

async function sendFrames(sig: string, img: HTMLImageElement, o: AnimOpts, frames: number): Promise<void> {
  const { w, h: hgt } = frameSize(o.fmt);
  const full = document.createElement('canvas');
  full.width = w;
  full.height = hgt;
  const ctx = full.getContext('2d', { willReadFrequently: true })!;
  const crop = document.createElement('canvas');
  const inFlight = new Set<Promise<null>>();
  let failed: unknown = null;
  for (let i = 0; i < frames && failed === null; i++) {
    drawScene(ctx, img, w, hgt, i / FPS, o);
    const box = alphaBox(ctx.getImageData(0, 0, w, hgt).data, w, hgt);
    crop.width = box.w;
    crop.height = box.h;
    const cctx = crop.getContext('2d')!;
    cctx.clearRect(0, 0, box.w, box.h);
    cctx.drawImage(full, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
    const data = dataUrlBase64(crop.toDataURL('image/png'));
    const sent = cmd.animFrame(sig, i, box.x, box.y, data);
    const tracked: Promise<null> = sent.then(() => {
      inFlight.delete(tracked);
      return null;
    }, (e) => {
      inFlight.delete(tracked);
      failed = e ?? 'unknown';
      return null;
    });
    inFlight.add(tracked);
    showProgress(0.92 * (i + 1) / frames);
    if (inFlight.size >= MAX_IN_FLIGHT) await Promise.race(inFlight);
  }
  await Promise.all(inFlight);
  if (failed !== null) throw failed;
}

async function build(): Promise<void> {
  const pic = ui.picture;
  if (!pic || ui.busy) return;
  const o = { ...ui.opts };
  const { w, h: hgt } = frameSize(o.fmt);
  const sig = animSig(pic.path, pic.img.naturalWidth, pic.img.naturalHeight, o);
  const name = jobName(pic.path, o.enter);
  const started = performance.now();
  ui.busy = sig;
  refresh();
  showProgress(0);
  let begun = false;
  try {
    let path = await cmd.animCached(sig, name);
    if (!path) {
      await cmd.animBegin(sig, name, w, hgt);
      begun = true;
      const frames = frameCount(o.dur);
      await sendFrames(sig, pic.img, o, frames);
      path = (await cmd.animFinish(sig, frames)).path;
      usage('anim_build', [o.enter, o.fmt, o.dur, Math.round(performance.now() - started)].join('|'));
    }
    finished(sig, name, path);
  } catch (e) {
    if (begun) void cmd.animCancel(sig).catch(() => {});
    notify('error', errorText(e));
    if (e === 'no_engine') void loadState();
  } finally {
    ui.busy = '';
    showProgress(null);
    refresh();
  }
}

function finished(sig: string, name: string, path: string): void {
  ui.last = path;
  ui.hist = pushHist(ui.hist, { sig, path, name, at: Date.now() });
  storeJson('anim_hist', ui.hist);
  renderHist();
  notify('success', SAVED_TEXT);
}

// ---- the page ----

async function loadState(): Promise<void> {
  try { ui.state = await cmd.animState(); } catch { ui.state = null; }
  const noEngine = !!ui.state && !ui.state.engine;
  els.status.textContent = noEngine ? errorText('no_engine') : '';
  els.status.hidden = !noEngine;
  refresh();
}

function refresh(): void {
  if (!els) return;
  els.build.disabled = !ui.picture || !!ui.busy || !ui.state?.engine;
  els.reveal.hidden = !ui.last;
  els.durText.textContent = `${ui.opts.dur} с`;
}

function renderHist(): void {
  clear(els.hist);
  els.hist.hidden = ui.hist.length === 0;
  if (!ui.hist.length) return;
  els.hist.append(h('h3', {}, 'Недавние клипы'));
  for (const e of ui.hist) {
    els.hist.append(h('button', { class: 'anim-hist-item', type: 'button', title: e.path, 'data-sig': e.sig,
      onclick: () => void revealInExplorer(e.path).catch(() => notify('error', 'Файла больше нет')) },
    h('span', { translate: 'no' }, e.name)));
  }
}

function setOpts(change: Partial<AnimOpts>): void {
  ui.opts = readOpts(JSON.stringify({ ...ui.opts, ...change }));
  storeJson('anim_o', ui.opts);
  sizePreview();
  refresh();
  playPreview();
}

function toggle(label: string, key: 'shadow' | 'exit'): HTMLElement {
  const input = h('input', { type: 'checkbox', 'data-opt': key }) as HTMLInputElement;
  input.checked = ui.opts[key];
  input.addEventListener('change', () => setOpts({ [key]: input.checked }));
  return h('label', { class: 'anim-toggle' }, input, h('span', {}, label));
}

function build_(screen: HTMLElement): void {
  clear(screen);
  const preview = h('canvas', { class: 'anim-preview' }) as HTMLCanvasElement;
  const stage = h('div', { class: 'pic-stage anim-stage' },
    h('div', { class: 'pic-board anim-board' }, preview),
    h('p', { class: 'pic-empty anim-empty muted' }, 'Перетащите картинку или логотип сюда — PNG с прозрачным фоном смотрится лучше всего'));
  const progress = progressRow('anim');
  const dur = h('input', { type: 'range', min: DUR_MIN, max: DUR_MAX, step: 0.5, value: ui.opts.dur, class: 'anim-dur', 'aria-label': 'Длительность' }) as HTMLInputElement;
  dur.addEventListener('input', () => setOpts({ dur: Number(dur.value) }));
  const settings = h('details', { class: 'anim-settings' }) as HTMLDetailsElement;
  settings.open = readStorage('anim_set_open') !== 'false';
  settings.addEventListener('toggle', () => storeJson('anim_set_open', settings.open));
  els = {
    status: h('p', { class: 'pic-status anim-status', hidden: true }), stage, preview, progress,
    build: actButton('build', 'Собрать клип', 'anim', () => void build(), 'btn btn-accent'),
    reveal: actButton('reveal', 'Показать в папке', 'folder', () => { if (ui.last) void revealInExplorer(ui.last); }, 'btn btn-ghost'),
    dur, durText: h('span', { class: 'anim-dur-text' }),
    hist: h('div', { class: 'anim-hist', hidden: true }),
    settings,
  };
  settings.append(h('summary', {}, 'Настройки'),
    h('h3', {}, 'Появление'),
    segButtons('Появление', 'enter', ENTRANCES, ui.opts.enter, (v) => setOpts({ enter: v })),
    h('h3', {}, 'Формат'),
    segButtons<Format>('Формат', 'fmt', [['16:9', '16:9'], ['9:16', '9:16']], ui.opts.fmt, (v) => setOpts({ fmt: v })),
    h('label', { class: 'anim-dur-row' }, h('span', {}, 'Длительность'), dur, els.durText),
    toggle('Тень', 'shadow'),
    toggle('Уход в конце', 'exit'));
  const root = h('div', { class: 'pic-screen anim-screen' },
    pictureHead('anim', 'Анимации', () => void openPicture(), () => void paste()),
    els.status, progress.el,
    h('div', { class: 'pic-main anim-main' }, stage,
      h('aside', { class: 'pic-side anim-side' }, settings, h('div', { class: 'pic-actions anim-actions' }, els.build, els.reveal), els.hist)));
  screen.append(root);
  sizePreview();
  renderHist();
  refresh();
}

function open(): void {
  const screen = document.getElementById('screen-anim');
  if (!screen) return;
  if (!ui.built) {
    ui.built = true;
    build_(screen);
    usage('anim_open');
  }
  void loadState();
  playPreview();
}

export function initAnim(): void {
  if (!devSwitchOn()) return;
  document.querySelector('.rail [data-section="anim"]')?.classList.remove('is-hidden');
  listen<{ sig?: string; p?: number }>('anim-progress', ({ payload }) => {
    if (!ui.built || !ui.busy || payload?.sig !== ui.busy) return;
    showProgress(0.92 + 0.08 * (Number(payload.p) || 0));
  });
  onPictureDrop(() => ui.built && visible(), (path) => void take(path));
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail === 'anim') open();
  });
}
