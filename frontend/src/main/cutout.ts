// The cut-out screen: a picture (opened, dropped, pasted or a footage frame)
// without its background, shown over a checkerboard; retouched with an
// eraser and a restore brush, styled as a sticker, enlarged 2x, saved as a
// PNG and dragged onto the timeline. The back end keeps every picture on
// disk; the page keeps only what it draws.
import {
  choosePicture, loadImage, onPictureDrop, pictureHead, progressRow, readStorage, screenShown, storeJson, type ProgressRow,
} from './picture_screen';
import '../styles/cutout_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { actButton, segButtons } from '../lib/screen_controls';
import { convertFileSrc, listen, openFolderDialog } from '../ipc';
import * as cmd from '../commands/cutout';
import { openFolder } from '../commands/desktop';
import { cancelDrag, confirmDrag, prepareDragSequence } from '../commands/sounds';
import { notify, usage } from './services';
import {
  cutoutReady, dataUrlBase64, errorText, formatMb, isPicture, NOT_A_PICTURE, pictureName, progressText, pushHist, readBrush, readHist,
  readOpts, savedText, subjectBox, upscaleErrorText, type Brush, type CutoutResult, type HistEntry, type StickerOpts,
} from '../lib/cutout_core';

const STATE_POLL_MS = 5000;
const OWN_NOTE_KEY = 'cutout_own_note_seen';
const OWN_NOTE = 'Встроенный движок вырезает без нейросети, по цвету фона у краёв картинки: '
  + 'ровный однотонный фон убирает чисто, а пёстрый фон, фон в цвет предмета и тени оставляет.';
const EDIT_SAVE_DELAY_MS = 700;

const ui = {
  built: false,
  state: null as cmd.CutoutState | null,
  token: 0,
  busy: '' as '' | 'cut' | 'up',
  result: null as CutoutResult | null,
  file: '',        // the picture on disk that a drag carries
  saved: '',       // the last saved PNG
  scaled: false,   // enlarged: edits stay in the page
  source: null as HTMLCanvasElement | null,  // the picture's pixels
  alpha: null as HTMLCanvasElement | null,   // the mask as alpha, edited by the brushes
  brush: readBrush(readStorage('cutout_brush')) as Brush,
  opts: readOpts(readStorage('cutout_opt')) as StickerOpts,
  hist: readHist(readStorage('cutout_hist')) as HistEntry[],
  poll: 0,
  modelGot: 0,
  editTimer: 0,
  drag: null as { x: number; y: number; confirmed: boolean } | null,
};

let els: {
  status: HTMLElement; ownNote: HTMLElement; model: HTMLElement; modelText: HTMLElement; modelBtn: HTMLButtonElement; stage: HTMLElement;
  canvas: HTMLCanvasElement; empty: HTMLElement; progress: ProgressRow;
  side: HTMLElement; upscale: HTMLButtonElement; save: HTMLButtonElement; reveal: HTMLButtonElement; dir: HTMLElement;
  hist: HTMLElement; size: HTMLInputElement;
};

function visible(): boolean {
  return screenShown('screen-cutout');
}

function canvasOf(w: number, hgt: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = hgt;
  return c;
}

// ---- state and model ----

async function loadState(): Promise<void> {
  try { ui.state = await cmd.cutoutState(); } catch { ui.state = null; }
  renderState();
  const ready = cutoutReady(ui.state);
  window.clearInterval(ui.poll);
  ui.poll = 0;
  // Until both are there the screen looks again, so a finished download or
  // an engine update shows up by itself.
  if (!ready && visible()) ui.poll = window.setInterval(() => { if (visible()) void loadState(); }, STATE_POLL_MS);
}

function renderState(): void {
  const s = ui.state;
  const missing = !s ? '' : !s.engine ? errorText('no_engine') : !cutoutReady(s) ? errorText('no_model') : '';
  els.status.textContent = missing;
  els.status.hidden = !missing;
  const needModel = !!s && !!s.engine && !cutoutReady(s) && !!s.download;
  els.model.hidden = !needModel;
  // With the model downloaded the own engine cuts with it: the note on the
  // colour-only cut no longer holds.
  els.ownNote.hidden = !s?.own || !!s.model || readStorage(OWN_NOTE_KEY) === '1';
  if (needModel) {
    const total = s!.modelSize ?? 0;
    els.modelText.textContent = s!.modelBusy
      ? `Скачивается · ${formatMb(ui.modelGot)} из ${formatMb(total)}`
      : `Нейросеть для вырезки · ${formatMb(total)}`;
    els.modelBtn.disabled = !!s!.modelBusy;
  }
  clear(els.dir);
  if (s?.dir) els.dir.append(h('span', {}, 'Папка'), ': ', h('span', { translate: 'no' }, s.dir));
  // The line may be cut short: the whole path is in the tooltip.
  els.dir.title = s?.dir ? `${s.dir} — ${s.customDir ? 'своя папка' : 'папка по умолчанию'}` : '';
  refreshButtons();
}

async function downloadModel(): Promise<void> {
  els.modelBtn.disabled = true;
  try {
    ui.state = await cmd.cutoutModelGet();
    usage('cutout_model_get');
  } catch (e) {
    notify('error', e === 'space' ? 'Не хватает места на диске' : e === 'net' ? 'Нет связи с сервером — попробуйте позже' : e === 'sum' ? 'Нейросеть скачалась с ошибкой: файл не совпал с опубликованным — попробуйте позже' : 'Не получилось скачать нейросеть');
  }
  await loadState();
}

async function chooseDir(reset: boolean): Promise<void> {
  const path = reset ? null : await openFolderDialog(ui.state?.dir ?? '');
  if (!reset && !path) return;
  try {
    ui.state = await cmd.cutoutDirSet(path);
    renderState();
  } catch {
    notify('error', 'В эту папку не получается записать — выберите другую');
  }
}

// ---- sources ----

async function openPicture(): Promise<void> {
  const path = await choosePicture();
  if (path) void takePath(path);
}

function takePath(path: string): Promise<void> {
  if (!isPicture(path)) {
    notify('error', NOT_A_PICTURE);
    return Promise.resolve();
  }
  return run(path);
}

async function paste(): Promise<void> {
  try {
    const path = await cmd.cutoutPaste();
    await run(path);
  } catch (e) {
    notify('error', errorText(e));
  }
}

// A footage item dropped on the screen: a still is a picture already, a
// video gives the frame a third of the way in.
async function takeFootage(detail: { path?: string; still?: boolean; name?: string }): Promise<void> {
  const path = detail?.path;
  if (!path) return;
  if (detail.still) { await takePath(path); return; }
  try {
    const video = h('video', { muted: true, preload: 'auto' }) as HTMLVideoElement;
    video.src = convertFileSrc(path);
    await new Promise<void>((resolve, reject) => {
      video.onloadedmetadata = () => { video.currentTime = Number.isFinite(video.duration) ? video.duration / 3 : 0; };
      video.onseeked = () => resolve();
      video.onerror = () => reject('read');
    });
    const c = canvasOf(video.videoWidth, video.videoHeight);
    c.getContext('2d')!.drawImage(video, 0, 0);
    const file = await cmd.cutoutFrameSave(dataUrlBase64(c.toDataURL('image/png')), detail.name ?? pictureName(path));
    await run(file);
  } catch (e) {
    notify('error', errorText(e));
  }
}

// ---- the run ----

function showProgress(kind: 'cut' | 'up' | null, p: number | null = null): void {
  els.progress.show(kind && (typeof p === 'number' ? p : 0), kind ? progressText(kind, p) : '');
}

async function run(path: string): Promise<void> {
  const token = ++ui.token;
  ui.busy = 'cut';
  refreshButtons();
  showProgress('cut', 0);
  const started = performance.now();
  try {
    const r = await cmd.cutoutRun(path);
    if (token !== ui.token) return;  // a newer run took over
    await show(r, token);
    usage('cutout_run', Math.round(performance.now() - started));
    ui.hist = pushHist(ui.hist, { id: r.id, src: r.src, cut: r.cut, name: pictureName(r.src), at: Date.now() });
    storeJson('cutout_hist', ui.hist);
    renderHist();
  } catch (e) {
    if (token !== ui.token) return;
    notify('error', errorText(e));
    if (e === 'no_model' || e === 'no_engine') void loadState();
  } finally {
    if (token === ui.token) {
      ui.busy = '';
      showProgress(null);
      refreshButtons();
    }
  }
}

async function show(r: CutoutResult, token: number): Promise<void> {
  const [pic, mask] = await Promise.all([loadImage(convertFileSrc(r.src)), loadImage(convertFileSrc(r.mask))]);
  if (token !== ui.token) return;
  const w = pic.naturalWidth, hgt = pic.naturalHeight;
  const source = canvasOf(w, hgt);
  source.getContext('2d')!.drawImage(pic, 0, 0);
  // The mask's grey becomes alpha, so the brushes paint straight into it.
  const alpha = canvasOf(w, hgt);
  const actx = alpha.getContext('2d')!;
  actx.drawImage(mask, 0, 0, w, hgt);
  const img = actx.getImageData(0, 0, w, hgt);
  for (let i = 0; i < img.data.length; i += 4) {
    img.data[i + 3] = img.data[i];
    img.data[i] = img.data[i + 1] = img.data[i + 2] = 255;
  }
  actx.putImageData(img, 0, 0);
  ui.result = r;
  ui.source = source;
  ui.alpha = alpha;
  ui.file = r.cut;
  ui.saved = '';
  ui.scaled = false;
  els.canvas.width = w;
  els.canvas.height = hgt;
  els.stage.classList.add('has-result');
  draw();
}

// The picture through its mask, without the sticker look.
function cutCanvas(): HTMLCanvasElement | null {
  if (!ui.source || !ui.alpha) return null;
  const c = canvasOf(ui.source.width, ui.source.height);
  const ctx = c.getContext('2d')!;
  ctx.drawImage(ui.source, 0, 0);
  ctx.globalCompositeOperation = 'destination-in';
  ctx.drawImage(ui.alpha, 0, 0, c.width, c.height);
  return c;
}

// The cut with the sticker's outline and shadow.
function stickerCanvas(): HTMLCanvasElement | null {
  const cut = cutCanvas();
  if (!cut || (!ui.opts.outline && !ui.opts.shadow)) return cut;
  const w = cut.width, hgt = cut.height;
  const r = Math.max(2, Math.round(Math.min(w, hgt) / 80));
  const out = canvasOf(w, hgt);
  const ctx = out.getContext('2d')!;
  let body: HTMLCanvasElement = cut;
  if (ui.opts.outline) {
    const white = canvasOf(w, hgt);
    const wctx = white.getContext('2d')!;
    wctx.drawImage(cut, 0, 0);
    wctx.globalCompositeOperation = 'source-in';
    wctx.fillStyle = '#fff';
    wctx.fillRect(0, 0, w, hgt);
    body = canvasOf(w, hgt);
    const bctx = body.getContext('2d')!;
    for (let a = 0; a < 16; a++) {
      const t = (a / 16) * Math.PI * 2;
      bctx.drawImage(white, Math.round(Math.cos(t) * r), Math.round(Math.sin(t) * r));
    }
    bctx.drawImage(cut, 0, 0);
  }
  if (ui.opts.shadow) {
    ctx.shadowColor = 'rgba(0, 0, 0, 0.45)';
    ctx.shadowBlur = r * 2;
    ctx.shadowOffsetY = r;
  }
  ctx.drawImage(body, 0, 0);
  return out;
}

function draw(): void {
  const c = stickerCanvas();
  const ctx = els.canvas.getContext('2d')!;
  ctx.clearRect(0, 0, els.canvas.width, els.canvas.height);
  if (c) ctx.drawImage(c, 0, 0);
  const r = ui.result;
  if (r) {
    const [l, t, rt, b] = subjectBox(r.bbox, r.w || els.canvas.width, r.h || els.canvas.height);
    els.canvas.dataset.bbox = [l, t, rt, b].join(',');
  }
}

// ---- brushes ----

function brushAt(e: PointerEvent): void {
  if (!ui.alpha) return;
  const rect = els.canvas.getBoundingClientRect();
  const sx = ui.alpha.width / rect.width, sy = ui.alpha.height / rect.height;
  const x = (e.clientX - rect.left) * sx, y = (e.clientY - rect.top) * sy;
  const ctx = ui.alpha.getContext('2d')!;
  ctx.globalCompositeOperation = ui.brush.mode === 'erase' ? 'destination-out' : 'source-over';
  ctx.fillStyle = '#fff';
  ctx.beginPath();
  ctx.arc(x, y, (ui.brush.size / 2) * sx, 0, Math.PI * 2);
  ctx.fill();
  draw();
}

function scheduleEditSave(): void {
  window.clearTimeout(ui.editTimer);
  // An enlarged picture no longer matches the job's mask: it stays here.
  if (!ui.result || ui.scaled) return;
  const id = ui.result.id;
  ui.editTimer = window.setTimeout(async () => {
    const c = cutCanvas();
    if (!c || ui.result?.id !== id) return;
    try {
      ui.file = await cmd.cutoutEditSave(id, dataUrlBase64(c.toDataURL('image/png')));
      ui.saved = '';
    } catch (e) {
      notify('error', errorText(e));
    }
  }, EDIT_SAVE_DELAY_MS);
}

function wireBrushes(): void {
  let painting = false;
  els.canvas.addEventListener('pointerdown', (e) => {
    if (!ui.alpha || ui.busy || e.button !== 0) return;
    painting = true;
    els.canvas.setPointerCapture(e.pointerId);
    brushAt(e);
  });
  els.canvas.addEventListener('pointermove', (e) => { if (painting) brushAt(e); });
  const end = () => {
    if (!painting) return;
    painting = false;
    scheduleEditSave();
  };
  els.canvas.addEventListener('pointerup', end);
  els.canvas.addEventListener('pointercancel', end);
}

// ---- the ways out ----

async function upscale(): Promise<void> {
  const c = cutCanvas();
  if (!c || ui.busy) return;
  const token = ui.token;
  ui.busy = 'up';
  refreshButtons();
  showProgress('up', 0);
  try {
    const r = await cmd.cutoutUpscale(dataUrlBase64(c.toDataURL('image/png')));
    if (token !== ui.token) return;
    const img = await loadImage(convertFileSrc(r.path));
    const source = canvasOf(img.naturalWidth, img.naturalHeight);
    source.getContext('2d')!.drawImage(img, 0, 0);
    // The enlarged cut carries its own alpha; the brushes keep working on a
    // scaled copy of the mask.
    const alpha = canvasOf(source.width, source.height);
    alpha.getContext('2d')!.drawImage(ui.alpha!, 0, 0, source.width, source.height);
    ui.source = source;
    ui.alpha = alpha;
    ui.file = r.path;
    ui.saved = '';
    ui.scaled = true;
    els.canvas.width = source.width;
    els.canvas.height = source.height;
    draw();
    usage('cutout_upscale');
    notify('success', `Картинка увеличена до ${source.width}×${source.height} — сохраните PNG`);
  } catch (e) {
    if (token === ui.token) notify('error', upscaleErrorText(e));
  } finally {
    if (token === ui.token) {
      ui.busy = '';
      showProgress(null);
      refreshButtons();
    }
  }
}

async function save(): Promise<void> {
  const c = stickerCanvas();
  if (!c || !ui.result) return;
  try {
    const path = await cmd.cutoutSave(dataUrlBase64(c.toDataURL('image/png')), pictureName(ui.result.src));
    ui.saved = path;
    ui.file = path;
    const folder = path.replace(/[\\/][^\\/]*$/, '');
    notify('success', savedText(folder), { label: 'Показать', run: () => void reveal() });
    usage('cutout_save');
  } catch (e) {
    notify('error', e === 'no_dir' ? 'Не получилось записать в папку — выберите другую' : errorText(e));
  }
  refreshButtons();
}

async function reveal(): Promise<void> {
  if (!ui.saved) return;
  // Gone from disk: saved again, then shown.
  if (!(await cmd.cutoutReveal(ui.saved).catch(() => false))) {
    await save();
    if (ui.saved) await cmd.cutoutReveal(ui.saved).catch(() => false);
  }
}

function wireDrag(): void {
  els.canvas.addEventListener('pointerdown', (e) => {
    if (!e.altKey || !ui.file) return;  // Alt + drag takes the picture out
    e.stopImmediatePropagation();
    ui.drag = { x: e.clientX, y: e.clientY, confirmed: false };
    void prepareDragSequence(ui.file);
  }, { capture: true });
  window.addEventListener('pointermove', (e) => {
    const d = ui.drag;
    if (!d || d.confirmed || Math.hypot(e.clientX - d.x, e.clientY - d.y) < 5) return;
    d.confirmed = true;
    void confirmDrag();
  });
  window.addEventListener('pointerup', () => {
    if (ui.drag && !ui.drag.confirmed) void cancelDrag();
    ui.drag = null;
  });
}

// ---- the page ----

function refreshButtons(): void {
  if (!els) return;
  const have = !!ui.result && !!ui.source;
  els.upscale.disabled = !have || !!ui.busy || !ui.state?.upscale || ui.scaled;
  els.upscale.title = ui.state?.upscale ? '' : 'Увеличение появится со свежим движком';
  // The button itself says what the enlarging is doing.
  const upLabel = ui.busy === 'up' ? 'Увеличиваю…' : ui.scaled ? 'Увеличено ×2' : 'Увеличить ×2';
  const last = els.upscale.lastChild;
  if (last && last.nodeType === Node.TEXT_NODE) last.textContent = upLabel;
  els.upscale.classList.toggle('is-working', ui.busy === 'up');
  els.save.disabled = !have || !!ui.busy;
  els.reveal.hidden = !ui.saved;
}

function renderHist(): void {
  clear(els.hist);
  els.hist.hidden = ui.hist.length === 0;
  for (const e of ui.hist) {
    const b = h('button', { class: 'cutout-hist-item', type: 'button', title: e.name, 'data-id': e.id, 'data-user': '' },
      h('img', { src: convertFileSrc(e.cut), alt: e.name, draggable: 'false', loading: 'lazy' }));
    b.addEventListener('click', () => void takePath(e.src));
    els.hist.append(b);
  }
}

function toggle(label: string, on: boolean, set: (v: boolean) => void, key: string): HTMLElement {
  const input = h('input', { type: 'checkbox', 'data-opt': key }) as HTMLInputElement;
  input.checked = on;
  input.addEventListener('change', () => { set(input.checked); storeJson('cutout_opt', ui.opts); draw(); });
  return h('label', { class: 'cutout-check' }, input, h('span', {}, label));
}

function brushToggle(): HTMLElement {
  const opts: [Brush['mode'], string][] = [['erase', 'Ластик'], ['restore', 'Восстановить']];
  return segButtons('Кисть', 'brush', opts, ui.brush.mode, (mode) => {
    ui.brush = { ...ui.brush, mode };
    storeJson('cutout_brush', ui.brush);
  });
}

function build(screen: HTMLElement): void {
  clear(screen);
  const canvas = h('canvas', { class: 'cutout-canvas', width: 16, height: 9 });
  const empty = h('div', { class: 'pic-empty cutout-empty' },
    icon('cutout', 'ic empty-ic'),
    h('h2', {}, 'Вырезка фона'),
    h('p', {}, 'Перетащите картинку или кадр, откройте файл или нажмите Ctrl+V — Studio уберёт фон и сохранит результат в PNG.'));
  const stage = h('div', { class: 'pic-stage cutout-stage' }, h('div', { class: 'pic-board cutout-board' }, canvas), empty);
  const progress = progressRow('cutout');
  const modelText = h('span', { class: 'cutout-model-text' });
  const modelBtn = actButton('model', 'Скачать нейросеть', 'disk', () => void downloadModel(), 'btn btn-accent');
  const size = h('input', { type: 'range', min: 4, max: 200, value: ui.brush.size, class: 'cutout-size', 'aria-label': 'Размер кисти' }) as HTMLInputElement;
  size.addEventListener('input', () => { ui.brush = { ...ui.brush, size: Number(size.value) }; storeJson('cutout_brush', ui.brush); });
  els = {
    status: h('p', { class: 'pic-status cutout-status', hidden: true }),
    ownNote: h('p', { class: 'cutout-own-note', hidden: true }, h('span', {}, OWN_NOTE),
      h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'own-note-close', onclick: () => {
        try { localStorage.setItem(OWN_NOTE_KEY, '1'); } catch { /* storage off: shown again next time */ }
        els.ownNote.hidden = true;
      } }, 'Понятно')),
    model: h('div', { class: 'cutout-model', hidden: true }, modelText, modelBtn),
    modelText, modelBtn, stage, canvas, empty, progress,
    side: h('aside', { class: 'pic-side cutout-side' }),
    upscale: actButton('upscale', 'Увеличить ×2', 'sparkle', () => void upscale(), 'btn btn-ghost'),
    save: actButton('save', 'Сохранить PNG', 'disk', () => void save(), 'btn btn-accent'),
    reveal: actButton('reveal', 'Показать в папке', 'folder', () => void reveal(), 'btn btn-ghost'),
    dir: h('button', { class: 'cutout-dir muted', type: 'button', 'data-act': 'dir', onclick: () => void chooseDir(false) }),
    hist: h('div', { class: 'cutout-hist', hidden: true }),
    size,
  };
  els.side.append(
    h('h3', {}, 'Кисть'), brushToggle(), h('label', { class: 'cutout-size-row' }, h('span', {}, 'Размер'), size),
    h('h3', {}, 'Стикер'),
    toggle('Белая обводка', ui.opts.outline, (v) => { ui.opts = { ...ui.opts, outline: v }; }, 'outline'),
    toggle('Тень', ui.opts.shadow, (v) => { ui.opts = { ...ui.opts, shadow: v }; }, 'shadow'),
    h('div', { class: 'pic-actions cutout-actions' }, els.save, els.upscale, els.reveal),
    h('div', { class: 'cutout-dir-row' }, els.dir,
      h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'dir-open', onclick: () => { if (ui.state?.dir) void openFolder(ui.state.dir); } }, 'Открыть'),
      h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'dir-reset', onclick: () => void chooseDir(true) }, 'По умолчанию')));
  const root = h('div', { class: 'pic-screen cutout-screen' },
    pictureHead('cutout', 'Вырезка фона', () => void openPicture(), () => void paste()),
    els.status, els.ownNote, els.model, progress.el,
    h('div', { class: 'pic-main cutout-main' }, h('div', { class: 'cutout-left' }, stage, els.hist), els.side));
  screen.append(root);
  wireDrag();
  wireBrushes();
  renderHist();
  refreshButtons();
}

function ensureBuilt(): boolean {
  if (ui.built) return true;
  const screen = document.getElementById('screen-cutout');
  if (!screen) return false;
  ui.built = true;
  build(screen);
  usage('cutout_open');
  return true;
}

async function open(): Promise<void> {
  if (ensureBuilt()) await loadState();
}

export function initCutout(): void {
  listen<{ p: number | null }>('cutout-progress', ({ payload }) => {
    if (ui.built && ui.busy === 'cut') showProgress('cut', payload?.p ?? null);
  });
  listen<{ p: number | null }>('cutout-up-progress', ({ payload }) => {
    if (ui.built && ui.busy === 'up') showProgress('up', payload?.p ?? null);
  });
  listen<{ got?: number; done?: boolean }>('cutout-model-progress', ({ payload }) => {
    ui.modelGot = Number(payload?.got) || 0;
    if (!ui.built) return;
    if (payload?.done) void loadState(); else renderState();
  });
  onPictureDrop(() => ui.built && visible(), (path) => void run(path));
  window.addEventListener('cv-cutout-take', (e) => {
    if (ensureBuilt()) void takeFootage((e as CustomEvent).detail ?? {});
  });
  window.addEventListener('keydown', (e) => {
    if (!ui.built || !visible() || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'v') return;
    const t = e.target as HTMLElement | null;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    e.preventDefault();
    void paste();
  });
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail === 'cutout') void open();
  });
}
