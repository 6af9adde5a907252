// The colour screen: the still of the clip under DaVinci's playhead (or a
// picture the user opened or dropped) with the engine's findings, histogram
// and vectorscope, a live preview of the grade at the chosen strength, and
// the ways out: apply to the clip (checked and rolled back by the program),
// undo, save as a LUT, add an adjustment clip.
import '../styles/color_screen.css';
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { actButton, segButtons } from '../lib/screen_controls';
import { convertFileSrc, listen, openFileDialog, openFolderDialog } from '../ipc';
import * as cmd from '../commands/color';
import { notify, usage } from './services';
import {
  applyFallsBackToLut, decodeBase64, errorText, findingText, fixToAdj, fixToCdl, gradeParams, lutNameFor, pickPoint,
  pushHist, readPrefs, PREF_KEYS, type Analysis, type Cdl, type ColorPrefs, type Finding, type Grab,
} from '../lib/color_core';

type PickMode = 'neutral' | 'skin';
const PICTURE_EXT = /\.(png|jpe?g|bmp|webp|tiff?)$/i;
const PREVIEW_WIDTH = 720;

const ui = {
  built: false,
  grab: null as Grab | null,
  path: '',
  analysis: null as Analysis | null,
  pickNeutral: null as [number, number] | null,
  pickSkin: null as [number, number] | null,
  drop: [] as number[],
  pickMode: 'neutral' as PickMode,
  strength: 1,
  before: false,
  busy: false,
  token: 0,
  prefs: readPrefs(readStorage) as ColorPrefs,
  source: null as ImageData | null,
  applied: false,
};

let els: {
  status: HTMLElement; progress: HTMLElement; bar: HTMLElement; barText: HTMLElement; stage: HTMLElement;
  canvas: HTMLCanvasElement; mask: HTMLCanvasElement; findings: HTMLElement; hist: HTMLCanvasElement;
  scope: HTMLCanvasElement; strength: HTMLInputElement; strengthText: HTMLElement; side: HTMLElement;
  apply: HTMLButtonElement; undo: HTMLButtonElement; lut: HTMLButtonElement; adj: HTMLButtonElement;
  grabBtn: HTMLButtonElement; history: HTMLElement; empty: HTMLElement; why: HTMLElement; marker: HTMLElement;
};

function readStorage(key: string): string | null {
  try { return localStorage.getItem(key); } catch { return null; }
}
function store(key: string, value: unknown): void {
  try { localStorage.setItem(key, JSON.stringify(value)); } catch { /* storage full or off */ }
}

function clipName(): string {
  if (ui.grab?.info.clip) return ui.grab.info.clip;
  return ui.path.split(/[\\/]/).pop() ?? '';
}

function setBusy(on: boolean): void {
  ui.busy = on;
  refreshButtons();
}

function refreshButtons(): void {
  const fix = ui.analysis?.fix;
  const fromDavinci = !!ui.grab && ui.grab.path === ui.analysis?.srcPath;
  els.apply.disabled = ui.busy || !fix || !fromDavinci;
  els.lut.disabled = ui.busy || !fix;
  els.adj.disabled = ui.busy || !fix;
  els.grabBtn.disabled = ui.busy;
  els.undo.disabled = ui.busy || !ui.applied;
  els.apply.title = fix && !fromDavinci ? 'Заберите кадр из DaVinci, чтобы поставить правку на клип' : '';
}

function showProgress(p: number | null): void {
  els.progress.hidden = p === null;
  if (p === null) return;
  const pct = Math.round(Math.min(1, Math.max(0, p)) * 100);
  els.bar.style.transform = `scaleX(${pct / 100})`;
  els.barText.textContent = `Разбираю кадр… ${pct}%`;
}

// ---- the still and its preview -------------------------------------------

function loadStill(path: string): Promise<void> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      const w = Math.min(PREVIEW_WIDTH, img.naturalWidth);
      const hgt = Math.max(1, Math.round((img.naturalHeight * w) / img.naturalWidth));
      els.canvas.width = w;
      els.canvas.height = hgt;
      const ctx = els.canvas.getContext('2d', { willReadFrequently: true })!;
      ctx.drawImage(img, 0, 0, w, hgt);
      ui.source = ctx.getImageData(0, 0, w, hgt);
      els.stage.classList.add('has-still');
      els.empty.hidden = true;
      resolve();
    };
    img.onerror = () => { ui.source = null; resolve(); };
    img.src = convertFileSrc(path);
  });
}

function applyCdlTo(src: ImageData, cdl: Cdl): ImageData {
  const out = new ImageData(src.width, src.height);
  const d = src.data, o = out.data;
  const [sr, sg, sb] = cdl.slope, [or, og, ob] = cdl.offset, s = cdl.sat;
  const c = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);
  for (let i = 0; i < d.length; i += 4) {
    let r = c((d[i] / 255) * sr + or), g = c((d[i + 1] / 255) * sg + og), b = c((d[i + 2] / 255) * sb + ob);
    if (s !== 1) {
      const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      r = c(y + s * (r - y)); g = c(y + s * (g - y)); b = c(y + s * (b - y));
    }
    o[i] = r * 255; o[i + 1] = g * 255; o[i + 2] = b * 255; o[i + 3] = 255;
  }
  return out;
}

function drawPreview(): void {
  if (!ui.source) return;
  const ctx = els.canvas.getContext('2d')!;
  const fix = ui.analysis?.fix;
  ctx.putImageData(fix && !ui.before ? applyCdlTo(ui.source, fixToCdl(fix, ui.strength)) : ui.source, 0, 0);
  drawMask();
}

function drawMask(): void {
  const m = ui.analysis?.plots?.masks;
  const ctx = els.mask.getContext('2d')!;
  const layers = ui.prefs.layers;
  if (!m || !(layers.gray || layers.white)) {
    els.mask.hidden = true;
    return;
  }
  els.mask.hidden = false;
  els.mask.width = m.w;
  els.mask.height = m.h;
  const img = ctx.createImageData(m.w, m.h);
  const gray = layers.gray ? decodeBase64(m.gray) : null;
  const white = layers.white ? decodeBase64(m.white) : null;
  for (let i = 0; i < m.w * m.h; i++) {
    const on = (gray?.[i] ?? 0) > 0 ? 1 : (white?.[i] ?? 0) > 0 ? 2 : 0;
    if (!on) continue;
    img.data.set(on === 1 ? [80, 200, 255, 150] : [255, 230, 90, 160], i * 4);
  }
  ctx.putImageData(img, 0, 0);
}

// ---- plots -----------------------------------------------------------------

function drawHist(): void {
  const y = ui.analysis?.plots?.hist?.y ?? [];
  const ctx = els.hist.getContext('2d')!;
  const { width: w, height: hh } = els.hist;
  ctx.clearRect(0, 0, w, hh);
  if (!y.length) return;
  ctx.fillStyle = 'rgba(236,236,236,.75)';
  const bw = w / y.length;
  y.forEach((v, i) => {
    const bar = Math.max(1, Math.min(1, Math.max(0, v)) * (hh - 4));
    ctx.fillRect(i * bw, hh - bar, Math.max(1, bw - 1), bar);
  });
}

function drawScope(): void {
  const s = ui.analysis?.plots?.scope;
  const ctx = els.scope.getContext('2d')!;
  const n = s?.size ?? 128;
  els.scope.width = n;
  els.scope.height = n;
  ctx.clearRect(0, 0, n, n);
  ctx.strokeStyle = 'rgba(140,140,140,.45)';
  ctx.beginPath();
  ctx.arc(n / 2, n / 2, n / 2 - 1, 0, Math.PI * 2);
  ctx.moveTo(n / 2, 0); ctx.lineTo(n / 2, n); ctx.moveTo(0, n / 2); ctx.lineTo(n, n / 2);
  ctx.stroke();
  if (!s?.data) return;
  const data = decodeBase64(s.data);
  const img = ctx.getImageData(0, 0, n, n);
  for (let i = 0; i < n * n && i < data.length; i++) {
    if (!data[i]) continue;
    img.data.set([140, 255, 180, Math.min(255, 110 + data[i])], i * 4);
  }
  ctx.putImageData(img, 0, 0);
}

// ---- findings -----------------------------------------------------------------

function renderFindings(): void {
  clear(els.findings);
  const list = ui.analysis?.findings ?? [];
  if (!list.length) {
    els.findings.append(h('li', { class: 'color-finding muted' }, 'Здесь появится разбор кадра'));
    return;
  }
  for (const f of list) els.findings.append(findingRow(f));
}

function findingRow(f: Finding): HTMLElement {
  const row = h('li', { class: `color-finding sev-${f.sev}`, 'data-id': f.id },
    h('span', { class: 'color-dot' }), h('span', { class: 'color-finding-text' }, findingText(f)));
  if (f.id === 'wb_question') {
    const id = Number(f.vals.id);
    const x = Number(f.vals.x), y = Number(f.vals.y);
    row.append(h('span', { class: 'color-q' },
      h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'yes', onclick: () => { ui.pickNeutral = [x, y]; void analyze(); } }, 'Да'),
      h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'no', onclick: () => { ui.drop = [...ui.drop, id].slice(-8); void analyze(); } }, 'Нет')));
  }
  return row;
}

// A ring on the still where the engine asks about a neutral surface.
function drawMarker(): void {
  els.marker.hidden = true;
  const q = ui.analysis?.findings?.find((f) => f.id === 'wb_question');
  if (!q || !ui.source) return;
  els.marker.style.left = `${Number(q.vals.x) * 100}%`;
  els.marker.style.top = `${Number(q.vals.y) * 100}%`;
  els.marker.hidden = false;
}

function render(): void {
  renderFindings();
  drawMarker();
  drawHist();
  drawScope();
  drawPreview();
  refreshButtons();
}

// ---- the road -------------------------------------------------------------------

async function analyze(): Promise<void> {
  if (!ui.path) return;
  const token = ++ui.token;
  setBusy(true);
  showProgress(0);
  try {
    const a = await cmd.colorAnalyze(ui.path, ui.pickNeutral, ui.pickSkin, ui.drop.length ? ui.drop : null);
    if (token !== ui.token) return;
    ui.analysis = a;
    usage('color_analyze', ui.grab ? 'davinci' : 'file');
  } catch (e) {
    if (token !== ui.token) return;
    notify('error', errorText(e), false);
    // A refused pick is forgotten, so the next analysis runs without it.
    if (String(e).startsWith('pick_not_neutral')) ui.pickNeutral = null;
  } finally {
    if (token === ui.token) {
      showProgress(null);
      setBusy(false);
      render();
    }
  }
}

async function newSource(path: string, grab: Grab | null): Promise<void> {
  ui.grab = grab;
  ui.path = path;
  ui.analysis = null;
  ui.pickNeutral = null;
  ui.pickSkin = null;
  ui.drop = [];
  els.why.hidden = true;
  if (grab && grab.why) {
    els.why.hidden = false;
    els.why.textContent = errorText(grab.why);
  }
  if (grab?.undone) notify('info', 'Прошлая правка Studio снята с клипа — кадр без неё', false);
  await loadStill(path);
  render();
  await analyze();
}

async function grab(): Promise<void> {
  setBusy(true);
  try {
    const g = await cmd.colorGrab();
    if (g.undone) ui.applied = false;
    setBusy(false);
    await newSource(g.path, g);
  } catch (e) {
    setBusy(false);
    notify('error', errorText(e), false);
  }
}

// The folder the user last saved a LUT to ('' for the usual one).
const LUT_DIR_KEY = 'color_lut_dir';
function lutDir(): string {
  try { return localStorage.getItem(LUT_DIR_KEY) ?? ''; } catch { return ''; }
}
function rememberLutDir(dir: string): void {
  try { localStorage.setItem(LUT_DIR_KEY, dir); } catch { /* storage off: asked again next time */ }
}

// Asks where the LUT goes: the remembered (or usual) folder, or another one.
// Answers the folder ('' for the usual one), or null when the user cancels.
async function askLutDir(): Promise<string | null> {
  const saved = lutDir();
  const usual = await cmd.colorLutDir().catch(() => null);
  return new Promise((resolve) => {
    let dir = saved;
    const where = h('p', { class: 'lut-where', 'data-user': '' }, saved || usual?.path || '');
    const note = h('p', { class: 'muted lut-note' });
    const paint = () => {
      where.textContent = dir || usual?.path || '';
      where.title = where.textContent ?? '';
      note.textContent = dir ? 'Своя папка — Studio запомнит её' : usual?.davinci ? 'Папка LUT DaVinci: LUT сразу появится в DaVinci' : 'Папка «Изображения → Corvanta Studio → LUT»';
    };
    const done = (v: string | null) => {
      back.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(v);
    };
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); done(null); } };
    const ok = h('button', { class: 'btn btn-accent', type: 'button', 'data-act': 'lut-save', onclick: () => done(dir) }, 'Сохранить');
    const back = h('div', { class: 'overlay confirm-back lut-ask', onclick: (e: Event) => { if (e.target === back) done(null); } },
      h('div', { class: 'dialog confirm', role: 'dialog', 'aria-modal': 'true' },
        h('h3', {}, 'Куда сохранить LUT?'), where, note,
        h('div', { class: 'row-end' },
          dir || saved ? h('button', { class: 'btn btn-ghost', type: 'button', 'data-act': 'lut-usual', onclick: () => { dir = ''; paint(); } }, 'Обычная папка') : null,
          h('button', { class: 'btn btn-ghost', type: 'button', 'data-act': 'lut-pick', onclick: async () => {
            const p = await openFolderDialog(dir || usual?.path || '');
            if (p) { dir = p; paint(); }
          } }, icon('folder'), 'Другая папка…'),
          h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => done(null) }, 'Отмена'),
          ok)));
    paint();
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(back);
    ok.focus();
  });
}

async function saveLut(auto: boolean): Promise<void> {
  const fix = ui.analysis?.fix;
  if (!fix) return;
  let dir = lutDir();
  if (!auto) {
    const chosen = await askLutDir();
    if (chosen === null) return;
    dir = chosen;
  }
  try {
    const r = await cmd.colorLutSave(gradeParams(fix, ui.strength), lutNameFor(clipName()), dir);
    if (!auto) rememberLutDir(dir);
    const where = dir && !r.davinci ? `в «${dir}»` : r.davinci ? 'в папку LUT DaVinci' : 'в «Изображения → Corvanta Studio → LUT»';
    notify('success', (auto ? 'Правку сохранил как LUT ' : 'LUT сохранён ') + where + ': ' + (r.path.split(/[\\/]/).pop() ?? ''));
    usage('color_lut', r.davinci ? 'davinci' : 'pictures');
  } catch (e) {
    if (e === 'no_dir') {
      rememberLutDir('');
      notify('error', 'Этой папки больше нет — выберите другую', false);
    } else notify('error', errorText(e), false);
  }
}

async function apply(): Promise<void> {
  const fix = ui.analysis?.fix;
  if (!fix || !ui.grab) return;
  setBusy(true);
  const params = gradeParams(fix, ui.strength);
  try {
    const r = await cmd.colorApply(ui.grab, params);
    ui.applied = true;
    ui.prefs.hist = pushHist(ui.prefs.hist, { clip: clipName(), mode: r.mode, at: Date.now() });
    store(PREF_KEYS.hist, ui.prefs.hist);
    renderHistory();
    notify('success', r.mode === 'lut' ? 'Правка стоит на клипе как LUT' : 'Правка стоит на клипе');
    usage('color_apply', r.mode);
  } catch (e) {
    const code = typeof e === 'string' ? e : '';
    notify(applyFallsBackToLut(code) ? 'info' : 'error', errorText(code), false);
    if (applyFallsBackToLut(code)) await saveLut(true);
  } finally {
    setBusy(false);
  }
}

async function undo(): Promise<void> {
  setBusy(true);
  try {
    const r = await cmd.colorUndo();
    ui.applied = false;
    notify('success', r.clip ? `Правка снята с «${r.clip}»` : 'Правка снята');
  } catch (e) {
    if (e === 'nothing') ui.applied = false;
    notify('error', errorText(e), false);
  } finally {
    setBusy(false);
  }
}

async function addAdjustment(): Promise<void> {
  const fix = ui.analysis?.fix;
  if (!fix) return;
  setBusy(true);
  try {
    const r = await cmd.colorAdjAdd(fixToAdj(fix, ui.strength), lutNameFor(clipName()));
    notify('success', `Корректирующий слой в конце таймлайна${r.track ? `, дорожка V${r.track}` : ''} — растяните его над нужными клипами`);
    usage('color_adj', r.track ?? '');
  } catch (e) {
    notify('error', errorText(e), false);
  } finally {
    setBusy(false);
  }
}

async function openPicture(): Promise<void> {
  const p = await openFileDialog([{ name: 'Картинки', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'webp', 'tif', 'tiff'] }]);
  if (p) await newSource(p, null);
}

function renderHistory(): void {
  clear(els.history);
  for (const e of ui.prefs.hist.slice(0, 3)) {
    els.history.append(h('li', {}, h('span', { class: 'color-hist-clip' }, e.clip || '—'), h('span', { class: 'muted' }, e.mode === 'lut' ? 'LUT' : 'CDL')));
  }
  els.history.hidden = ui.prefs.hist.length === 0;
}

// ---- building ---------------------------------------------------------------------

function layerToggle(key: 'gray' | 'white', label: string): HTMLElement {
  const b = h('button', { class: 'btn btn-sm btn-ghost' + (ui.prefs.layers[key] ? ' on' : ''), type: 'button', 'data-layer': key, 'aria-pressed': String(ui.prefs.layers[key]) }, label);
  b.addEventListener('click', () => {
    ui.prefs.layers[key] = !ui.prefs.layers[key];
    store(PREF_KEYS.layers, ui.prefs.layers);
    b.classList.toggle('on', ui.prefs.layers[key]);
    b.setAttribute('aria-pressed', String(ui.prefs.layers[key]));
    drawMask();
  });
  return b;
}

function pickToggle(): HTMLElement {
  const opts: [PickMode, string][] = [['neutral', 'Нейтральное место'], ['skin', 'Кожа']];
  return segButtons('Что отметить на кадре', 'pick', opts, ui.pickMode, (mode) => { ui.pickMode = mode; });
}

function build(screen: HTMLElement): void {
  clear(screen);
  const canvas = h('canvas', { class: 'color-still', width: 16, height: 9 });
  const mask = h('canvas', { class: 'color-mask', hidden: true });
  const marker = h('span', { class: 'color-marker', hidden: true, 'aria-hidden': 'true' });
  const stage = h('div', { class: 'color-stage' }, h('div', { class: 'color-frame' }, canvas, mask, marker));
  canvas.addEventListener('click', (e) => {
    if (!ui.analysis || ui.busy) return;
    const r = canvas.getBoundingClientRect();
    const p = pickPoint(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
    if (!p) return;
    if (ui.pickMode === 'neutral') ui.pickNeutral = p; else ui.pickSkin = p;
    void analyze();
  });
  const compare = h('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'data-act': 'before', title: 'Держите, чтобы увидеть кадр без правки' }, 'До / после');
  compare.addEventListener('pointerdown', () => { ui.before = true; drawPreview(); });
  for (const ev of ['pointerup', 'pointerleave']) compare.addEventListener(ev, () => { if (ui.before) { ui.before = false; drawPreview(); } });
  const strength = h('input', { type: 'range', min: 0, max: 100, value: 100, 'aria-label': 'Сила правки', class: 'color-strength' }) as HTMLInputElement;
  const strengthText = h('span', { class: 'color-strength-text' }, '100%');
  strength.addEventListener('input', () => {
    ui.strength = Number(strength.value) / 100;
    strengthText.textContent = `${strength.value}%`;
    drawPreview();
  });
  const empty = h('div', { class: 'color-empty' },
    icon('color', 'ic empty-ic'),
    h('h2', {}, 'Цвет'),
    h('p', {}, 'Поставьте курсор DaVinci на клип и заберите кадр — Studio разберёт его и предложит правку. Всё можно отменить.'));
  stage.append(empty);
  const progress = h('div', { class: 'color-progress', hidden: true }, h('div', { class: 'color-bar' }, h('div', { class: 'color-bar-fill' })), h('span', { class: 'color-bar-text' }));
  els = {
    status: h('p', { class: 'color-status muted' }),
    progress,
    bar: progress.querySelector('.color-bar-fill') as HTMLElement,
    barText: progress.querySelector('.color-bar-text') as HTMLElement,
    stage, canvas, mask,
    findings: h('ul', { class: 'color-findings' }),
    hist: h('canvas', { class: 'color-hist', width: 256, height: 84 }),
    scope: h('canvas', { class: 'color-scope', width: 128, height: 128 }),
    strength, strengthText,
    side: h('aside', { class: 'color-side' }),
    apply: actButton('apply', 'Поставить на клип', 'check', () => void apply(), 'btn btn-accent'),
    undo: actButton('undo', 'Отменить правку', 'close', () => void undo(), 'btn btn-ghost'),
    lut: actButton('lut', 'Сохранить LUT', 'disk', () => void saveLut(false), 'btn btn-ghost'),
    adj: actButton('adj', 'Корректирующий слой', 'box', () => void addAdjustment(), 'btn btn-ghost'),
    grabBtn: actButton('grab', 'Забрать кадр из DaVinci', 'color', () => void grab(), 'btn btn-accent'),
    history: h('ul', { class: 'color-history', hidden: true }),
    empty,
    why: h('p', { class: 'color-why', hidden: true }),
    marker,
  };
  els.side.append(
    h('h3', {}, 'Что нашёл'), els.findings,
    h('div', { class: 'color-plots' },
      h('figure', {}, els.hist, h('figcaption', { class: 'muted' }, 'Яркость')),
      h('figure', {}, els.scope, h('figcaption', { class: 'muted' }, 'Вектороскоп'))),
    h('label', { class: 'color-strength-row' }, h('span', {}, 'Сила'), strength, strengthText),
    els.why,
    h('div', { class: 'color-actions' }, els.apply, els.lut, els.adj, els.undo),
    els.history);
  const root = h('div', { class: 'color-screen' },
    h('div', { class: 'screen-head' }, h('h1', {}, 'Цвет'), h('span', { class: 'badge' }, 'BETA'),
      h('div', { class: 'color-tools' }, els.grabBtn, actButton('open', 'Открыть картинку', 'folder', () => void openPicture(), 'btn btn-ghost'))),
    els.status, progress,
    h('div', { class: 'color-main' },
      h('div', { class: 'color-left' }, stage,
        h('div', { class: 'color-stage-bar' }, pickToggle(), layerToggle('gray', 'Серые места'), layerToggle('white', 'Белые места'), compare)),
      els.side));
  screen.append(root);
  renderHistory();
  render();
}

async function loadState(): Promise<void> {
  try {
    const s = await cmd.colorState();
    ui.applied = !!s.applied;
    const parts: string[] = [];
    if (!s.engine) parts.push(errorText('no_engine'));
    if (s.davinci.rendering) parts.push(errorText('rendering'));
    else if (s.davinci.project) parts.push(`DaVinci: ${s.davinci.project}`);
    els.status.textContent = parts.join(' · ');
    els.status.hidden = parts.length === 0;
    refreshButtons();
  } catch { /* the screen works without it */ }
}

async function open(screen: HTMLElement): Promise<void> {
  if (!ui.built) {
    ui.built = true;
    build(screen);
    usage('color_open');
  }
  await loadState();
}

function colorVisible(): boolean {
  const s = document.getElementById('screen-color');
  return !!s && !s.hidden;
}

export function initColor(): void {
  listen<{ tag: string; p: number | null }>('color-progress', ({ payload }) => {
    if (!ui.built || !ui.busy || payload?.tag !== 'analyze') return;
    showProgress(payload.p ?? 0);
  });
  listen<{ kind: string; paths: string[] }>('cv-drop', ({ payload }) => {
    if (!ui.built || !colorVisible() || payload?.kind !== 'drop') return;
    const p = (payload.paths ?? []).find((x) => PICTURE_EXT.test(x));
    if (p) void newSource(p, null);
  });
  window.addEventListener('cv-section', (e) => {
    if ((e as CustomEvent<string>).detail !== 'color') return;
    const screen = document.getElementById('screen-color');
    if (screen) void open(screen);
  });
}
