// The player bar: the playing item with its waveform (wavesurfer.js), seek,
// previous and next, the heart, the end mode, the volume; a part selected on
// the waveform can be dragged out as a crop.
import WaveSurfer from 'wavesurfer.js';
import RegionsPlugin, { type Region } from 'wavesurfer.js/dist/plugins/regions.esm.js';
import { h, clear } from '../../lib/dom';
import { icon } from './icons';
import { convertFileSrc } from '../../ipc';
import * as cmd from '../../commands/sounds';
import { fmtDur, type SoundItem } from '../../lib/sound_list';
import { cutRegion, type SegmentCut } from '../../lib/segment_core';
import { notify } from '../services';
import { t } from '../i18n_dom';
import { failText } from '../../lib/error_text';

export type PlayMode = 'once' | 'loop' | 'next';
const MODES: PlayMode[] = ['once', 'loop', 'next'];
const MODE_LABELS: Record<PlayMode, string> = { once: 'Один раз', loop: 'По кругу', next: 'Подряд' };

export interface PlayerHost {
  // The list as shown, for previous and next.
  list(): SoundItem[];
  isFav(item: SoundItem): boolean;
  toggleFav(item: SoundItem): void;
  // Where the sound lies on disk (a cloud item downloads first); null: no file.
  localPath(item: SoundItem): Promise<string | null>;
  // Dragging a selected part out.
  startCropDrag(item: SoundItem, start: number, duration: number, e: PointerEvent): void;
  // Dragging a file made from the item (a cut), with what a plain click does.
  startFileDrag(item: SoundItem, path: string, e: PointerEvent, onClick: () => void): void;
  onPlayState(item: SoundItem | null): void;
  // Peaks the list already has for the item (its waveform), else null.
  peaksOf(item: SoundItem): number[] | null;
}

const audio = new Audio();
audio.preload = 'auto';
let host: PlayerHost | null = null;
let current: SoundItem | null = null;
let volume = 0.3;
let muted = false;
let mode: PlayMode = readMode();
let playToken = 0;
let wave: WaveSurfer | null = null;
let regions: ReturnType<typeof RegionsPlugin.create> | null = null;
let selection: Region | null = null;
// Regions that show a cut made from the track: dragging one takes its file.
const cutFiles = new Map<string, string>();
let cutSeq = 0;

const bar = h('div', { class: 'snd-player', hidden: true });
const title = h('div', { class: 'snd-player-title', 'data-user': '1' });
const sub = h('div', { class: 'snd-player-sub', 'data-user': '1' });
const time = h('span', { class: 'snd-player-time' }, '0:00');
const waveBox = h('div', { class: 'snd-player-wave' });
const playBtn = h('button', { class: 'icon-btn snd-play', type: 'button', 'aria-label': 'Пауза' }, icon('pause'));
const heart = h('button', { class: 'icon-btn snd-heart', type: 'button', 'aria-label': 'В избранное' }, icon('heart'));
const modeBtn = h('button', { class: 'btn btn-sm btn-ghost snd-mode', type: 'button' }, MODE_LABELS[mode]);
const volBtn = h('button', { class: 'icon-btn snd-vol', type: 'button', 'aria-label': 'Громкость' }, icon('volume'));
const volRange = h('input', { class: 'snd-vol-range', type: 'range', min: '0', max: '1', step: '0.01', 'aria-label': 'Громкость' }) as HTMLInputElement;

function readMode(): PlayMode {
  try {
    const m = localStorage.getItem('cv_play_mode') as PlayMode;
    return MODES.includes(m) ? m : 'once';
  } catch {
    return 'once';
  }
}

export function playerBar(): HTMLElement {
  if (bar.childElementCount) return bar;
  const prev = h('button', { class: 'icon-btn', type: 'button', 'aria-label': 'Предыдущий', onclick: () => step(-1) }, icon('prev'));
  const next = h('button', { class: 'icon-btn', type: 'button', 'aria-label': 'Следующий', onclick: () => step(1) }, icon('next'));
  playBtn.onclick = () => (audio.paused ? void audio.play().catch(() => {}) : audio.pause());
  heart.onclick = () => {
    if (current && host) {
      host.toggleFav(current);
      showHeart();
    }
  };
  modeBtn.onclick = () => {
    mode = MODES[(MODES.indexOf(mode) + 1) % MODES.length];
    modeBtn.textContent = MODE_LABELS[mode];
    try { localStorage.setItem('cv_play_mode', mode); } catch { /* storage off */ }
  };
  volBtn.onclick = () => {
    muted = !muted;
    applyVolume(true);
  };
  volRange.oninput = () => {
    volume = Number(volRange.value);
    muted = false;
    applyVolume(true);
  };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    volume = Math.min(1, Math.max(0, volume + (e.deltaY < 0 ? 0.05 : -0.05)));
    muted = false;
    applyVolume(true);
  };
  volBtn.addEventListener('wheel', onWheel, { passive: false });
  volRange.addEventListener('wheel', onWheel, { passive: false });
  bar.append(
    h('div', { class: 'snd-player-ctl' }, prev, playBtn, next),
    h('div', { class: 'snd-player-info' }, title, sub),
    waveBox,
    time,
    heart,
    modeBtn,
    h('div', { class: 'snd-player-vol' }, volBtn, volRange),
  );
  return bar;
}

export function setPlayerHost(h: PlayerHost): void {
  host = h;
}

export function setVolume(v: number): void {
  if (Number.isFinite(v)) volume = Math.min(1, Math.max(0, v));
  applyVolume(false);
}

export function playerVolume(): number {
  return muted ? 0 : volume;
}

function applyVolume(store: boolean): void {
  audio.volume = muted ? 0 : volume;
  volRange.value = String(volume);
  volBtn.classList.toggle('is-muted', muted || volume === 0);
  if (store) cmd.setSfxVolume(muted ? 0 : volume).catch((e) => console.warn('set_sfx_volume', e));
}

export function playingItem(): SoundItem | null {
  return current && !audio.paused ? current : null;
}

function showHeart(): void {
  heart.classList.toggle('is-on', !!current && !!host?.isFav(current));
}

export function stop(): void {
  playToken++;
  audio.pause();
  const was = current;
  current = null;
  bar.classList.remove('is-playing');
  if (was) host?.onPlayState(null);
}

// Play an item (a second call for the same item stops it).
export async function toggle(item: SoundItem): Promise<void> {
  if (current?.path === item.path && !audio.paused) {
    stop();
    return;
  }
  await play(item);
}

export async function play(item: SoundItem): Promise<void> {
  const token = ++playToken;
  const path = await host?.localPath(item);
  if (token !== playToken) return;
  if (!path) return;
  current = item;
  bar.hidden = false;
  title.textContent = item.name;
  sub.textContent = item.sub;
  showHeart();
  audio.src = convertFileSrc(path);
  audio.loop = mode === 'loop';
  applyVolume(false);
  const started = Date.now();
  try {
    await audio.play();
  } catch (e) {
    if (token === playToken) notify('error', failText('Не удалось воспроизвести', e), false);
    return;
  }
  if (token !== playToken) return;
  bar.classList.add('is-playing');
  host?.onPlayState(item);
  drawWave(item);
  // Usage: a short listen (250 ms, or the sound ended sooner), a long one.
  setTimeout(() => { if (token === playToken) logPlay(item, 'play_short'); }, 250);
  setTimeout(() => { if (token === playToken && !audio.paused && Date.now() - started >= 1500) logPlay(item, 'play_long'); }, 1500);
}

function logPlay(item: SoundItem, kind: string): void {
  cmd.logSfxEvent(item.key, kind, item.cloud ? 'cloud' : 'sound').catch((e) => console.warn('log_sfx_event', e));
}

function drawWave(item: SoundItem): void {
  selection = null;
  cutFiles.clear();
  wave?.destroy();
  clear(waveBox);
  regions = RegionsPlugin.create();
  // The list's peaks when it has them: the file is not decoded twice.
  const peaks = host?.peaksOf(item);
  const known = peaks?.length && Number.isFinite(audio.duration) ? { peaks: [peaks], duration: audio.duration } : { url: audio.src };
  wave = WaveSurfer.create({
    container: waveBox, media: audio, ...known, height: 40, barWidth: 2, barGap: 1, barRadius: 2, cursorWidth: 1,
    waveColor: 'rgba(255,255,255,.28)', progressColor: 'rgba(176,140,255,.95)', cursorColor: '#fff', dragToSeek: true,
    plugins: [regions],
  });
  regions.enableDragSelection({ color: 'rgba(176,140,255,.22)', drag: false });
  regions.on('region-created', (r) => {
    if (selection && selection !== r) selection.remove();
    selection = r;
    const out = cutFiles.get(r.id);
    r.element?.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !current || !host) return;
      if (out) {
        e.stopPropagation();
        host.startFileDrag(item, out, e, () => playFrom(r.start));
        return;
      }
      // The edges resize; the middle drags the part out.
      if ((e.target as HTMLElement).closest('[part~="region-handle"]')) return;
      e.stopPropagation();
      host.startCropDrag(item, r.start, r.end - r.start, e);
    });
  });
  wave.on('timeupdate', (t) => (time.textContent = `${fmtDur(t) === '--:--' ? '0:00' : fmtDur(t)} / ${fmtDur(audio.duration)}`));
}

function playFrom(t: number): void {
  audio.currentTime = t;
  void audio.play().catch(() => {});
}

// A cut made from a track: the track plays (it already may), its waveform
// selects the part the cut took, and playback starts at the cut.
export async function showCut(item: SoundItem, cut: Pick<SegmentCut, 'start' | 'end' | 'out'> & { label: string }): Promise<void> {
  if (current?.path !== item.path || !wave) await play(item);
  const w = wave;
  const r = regions;
  if (current?.path !== item.path || !w || !r) return;
  if (!(w.getDuration() > 0)) await new Promise<void>((done) => { w.once('ready', () => done()); });
  if (wave !== w) return;
  const part = cutRegion(cut, w.getDuration());
  if (!part) return;
  const id = `cut-${++cutSeq}`;
  cutFiles.set(id, cut.out);
  // The waveform lives in a shadow root: the label carries its own style.
  const content = h('span', {
    class: 'snd-cut-label',
    title: t(cut.label),
    // Clipped to the part: a label past its edge would look draggable where nothing is.
    style: 'display:inline-block;box-sizing:border-box;max-width:calc(100% - 4px);margin:2px;padding:1px 6px;border-radius:4px;'
      + 'font:600 10px/14px Manrope,sans-serif;color:#e4fff1;background:rgba(16,64,44,.8);white-space:nowrap;'
      + 'overflow:hidden;text-overflow:ellipsis;vertical-align:top;pointer-events:none',
  }, t(cut.label));
  r.addRegion({ id, start: part.start, end: part.end, color: 'rgba(120,220,170,.22)', drag: false, resize: false, content });
  playFrom(part.start);
}

function step(dir: 1 | -1): void {
  if (!host || !current) return;
  const list = host.list();
  const i = list.findIndex((it) => it.path === current!.path);
  const next = list[i + dir];
  if (next) void play(next);
}

audio.addEventListener('ended', () => {
  if (mode === 'next') step(1);
  else if (mode !== 'loop') {
    bar.classList.remove('is-playing');
    const was = current;
    if (was) host?.onPlayState(null);
  }
});
audio.addEventListener('play', () => playBtn.replaceChildren(icon('pause')));
audio.addEventListener('pause', () => playBtn.replaceChildren(icon('play')));
